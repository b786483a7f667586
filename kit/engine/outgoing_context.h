#pragma once
// The sending side's shared vocabulary: the record of one outgoing transfer kept by the engine
// from send to dismiss, what every upload task of a round shares, the outcome of one file and
// of one round, and the rules that turn an error into what the user sees and into what the
// session does next.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kit/common/cancellation.h"
#include "kit/common/clock.h"
#include "kit/common/runtime.h"
#include "kit/common/uuid.h"
#include "kit/engine/hash_cache.h"
#include "kit/engine/outgoing_planner.h"
#include "kit/engine/transfer_store.h"
#include "kit/engine/upload_streams.h"
#include "kit/foundations/peer.h"
#include "kit/http/byte_range_set.h"
#include "kit/http/localsend.h"
#include "kit/http/transport.h"

namespace tidewick {

// One outgoing transfer. Copied out of the engine's map across every wait; single fields are
// written back only while the entry still exists.
struct OutgoingContext {
    Peer peer{};  // replaced by the directory's fresher entry while waiting for the device
    OutgoingFiles files{};  // plan order; `dto` is what prepare-upload announces
    std::optional<std::string> sessionID{};
    LSUploadTokens tokens{};
    std::optional<CancellationToken> task{};  // cancels the running session or retry
    bool cancelled = false;
    std::optional<std::string> pin{};
    std::set<TidewickFeature> features{};
    std::map<std::string, ByteRangeSet> received{};  // file ID to ranges the receiver holds
    std::shared_ptr<HashCache> hashes = std::make_shared<HashCache>();  // shared by every round
    // A text's own folder in the private outbox, removed once the transfer is over.
    std::optional<std::filesystem::path> outboxFolder{};
};

// File IDs in byte order, each once: a group of a large send asks for thousands of them, and a
// list costs a fraction of a tree of nodes.
using SortedFileIDs = std::vector<std::string>;
bool containsID(const SortedFileIDs& ids, std::string_view id);

// What every file task of one upload round shares.
struct UploadEnvironment {
    std::shared_ptr<LocalSendClient> client{};
    std::shared_ptr<TransferStore> store{};
    Uuid transferID{};
    Peer peer{};
    std::string sessionID{};
    std::set<TidewickFeature> features{};
    std::shared_ptr<StreamLimiter> limiter{};
    std::shared_ptr<HashCache> hashes{};
    std::int64_t resumableThreshold = 8'388'608;
    std::int64_t rangeThreshold = 67'108'864;
    std::int64_t rangePieceSize = 8'388'608;
    std::int64_t rangeStreams = 4;
    // Not shared with the receiver: where file and piece tasks run, and the token of the task
    // running the round, whose cancellation ends every upload of it.
    Executor executor{};
    CancellationToken task{};
    // What a long wait on the receiver's answer sleeps on between asks, and how long.
    std::shared_ptr<Sleeper> sleeper = AsioSleeper::shared();
    double askInterval = 5;
};

// The result of one file in one round.
struct FileOutcome {
    enum class Kind { done, failed, sessionGone, interrupted, needsSpace, skipped, cancelled };

    Kind kind = Kind::skipped;
    bool verified = false;       // done: the receiver confirmed the checksum
    std::string message{};       // failed, sessionGone, interrupted: the text shown
    std::int64_t needBytes = 0;  // needsSpace: the bytes the receiver lacks
    bool sessionLost = false;    // interrupted: the receiver no longer knew the session

    static FileOutcome done(bool verified) { return {Kind::done, verified, {}, 0}; }
    static FileOutcome failed(std::string text) {
        return {Kind::failed, false, std::move(text), 0};
    }
    static FileOutcome sessionGone(std::string text) {
        return {Kind::sessionGone, false, std::move(text), 0};
    }
    static FileOutcome interrupted(std::string text) {
        return {Kind::interrupted, false, std::move(text), 0};
    }
    // Asked again like an interruption: a receiver restarted (or that let an idle session go)
    // still holds the bytes, and a fresh session takes them up.
    static FileOutcome forgotten(std::string text) {
        auto outcome = interrupted(std::move(text));
        outcome.sessionLost = true;
        return outcome;
    }
    static FileOutcome needsSpace(std::int64_t bytes) {
        return {Kind::needsSpace, false, {}, bytes};
    }
    static FileOutcome skipped() { return {}; }
    static FileOutcome cancelled() { return {Kind::cancelled, false, {}, 0}; }

    friend bool operator==(const FileOutcome&, const FileOutcome&) = default;
};

struct RoundResult {
    std::set<std::string> sessionGone{};
    std::set<std::string> resumable{};
    std::set<std::string> sessionLost{};  // of `resumable`: the receiver forgot the session
    std::optional<std::int64_t> needBytes{};
    friend bool operator==(const RoundResult&, const RoundResult&) = default;
};

// The connection to the receiver broke off: unreachable, timed out, or closed mid-message.
bool isInterruption(const std::exception_ptr& error);
bool isInterruption(const std::exception& error);
// The text shown for a failed send.
std::string transferErrorMessage(const std::exception_ptr& error);
std::string transferErrorMessage(const std::exception& error);
// The error was a cancellation of the awaited work (a cancelled token, sleep or operation).
bool isCancellation(const std::exception_ptr& error);
// The error is TransportError http carrying `status`.
bool isHTTPStatus(const std::exception_ptr& error, int status);
// The answer says the receiver doesn't know the session: a 404, or a 403 or 409 whose message
// says so (as opposed to a cancelled transfer, a wrong token or another session in the way).
bool isUnknownSession(const std::exception_ptr& error);
// What a file's upload error means; `taskCancelled` says whether the task running the file
// was cancelled, which turns any error into `cancelled`.
FileOutcome fileOutcome(const std::exception_ptr& error, bool taskCancelled);
// `fileOutcome` for a piece or finish of a resumable file: a session the receiver forgot is
// asked for again, since the bytes it holds outlive the session. A whole-file upload keeps
// failing on it: the receiver also forgets a session its user cancelled.
FileOutcome resumableOutcome(const std::exception_ptr& error, bool taskCancelled);

}  // namespace tidewick
