#pragma once
// The receiving side of LocalSend v2 and of the extension's receive routes: one serialised
// actor that admits senders, holds the one active session and the sessions paused for
// resumption, waits for the application's decisions, and settles every end of a session.
//
// State lives on the actor's strand. What crosses to work off the strand is the session's
// CancelFlag (read by the writing loops), each upload's UploadStream and the PartialFile
// objects (their own locks).

#include <asio.hpp>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "kit/common/byte_budget.h"
#include "kit/common/cancel_flag.h"
#include "kit/common/cancellation.h"
#include "kit/common/clock.h"
#include "kit/common/in_flight_limit.h"
#include "kit/common/runtime.h"
#include "kit/common/uuid.h"
#include "kit/engine/engine_event.h"
#include "kit/engine/transfer_store.h"
#include "kit/http/http_body_reader.h"
#include "kit/http/http_request.h"
#include "kit/http/http_response.h"
#include "kit/http/localsend.h"
#include "kit/http/tidewick_extension.h"
#include "kit/receive/incoming_request.h"
#include "kit/receive/partial_file.h"
#include "kit/receive/receive_settings.h"
#include "kit/trust/attempt_limiter.h"

namespace tidewick {

class PairingService;
class TrustedDeviceStore;
class VisibilityGate;

// Where one announced file of a session stands.
enum class FileProgress { pending, receiving, done, failed, interrupted };

// One upload request writing a file. The watchdog reads how much of its body has arrived, to
// tell a slow upload from a stalled one, and cuts a stalled one; the writing loop, off the
// strand, checks the cut and claims the right to put its file into place.
class UploadStream {
public:
    UploadStream(HTTPBodyReader& body, Timestamp start);
    UploadStream(const UploadStream&) = delete;
    UploadStream& operator=(const UploadStream&) = delete;

    // Bytes of the body that have arrived: the reader's own count where it keeps one (it sees
    // bytes before they fill a piece), else what the writing loop was handed.
    std::int64_t arrived() const;
    void handedOn(std::int64_t bytes);
    // Cuts the upload unless it has begun putting its file into place: its body ends at once
    // and the loop leaves without saving. True when it is cut (now or before).
    bool cut();
    bool isCut() const;
    // The loop's claim to put the file into place; false when the upload was cut first.
    bool beginCommit();
    bool isCommitting() const;
    // The loop is done with the body, which may go with its request from now on.
    void release();

    // The watchdog's marks (on the receiver's strand): the count when the upload last moved
    // enough, and when.
    std::int64_t markBytes = 0;
    Timestamp markAt{};

private:
    std::int64_t arrivedLocked() const;

    enum class State { running, committing, cut };
    mutable std::mutex mutex_;  // guards everything below
    HTTPBodyReader* body_;
    std::optional<std::uint64_t> base_;  // the reader's count at the start, when it keeps one
    std::int64_t handed_ = 0;
    std::int64_t last_ = 0;  // the count when the body was released
    State state_ = State::running;
};

// One announced file of a session.
struct ReceiveFile {
    LSFile dto{};
    std::string token{};  // the per-file upload token handed to the sender
    FileProgress progress = FileProgress::pending;
    std::shared_ptr<PartialFile> partial{};                // when the file is written through one
    std::vector<std::shared_ptr<UploadStream>> streams{};  // uploads writing this file right now
    // Failed its checksum: the sender sends it once more at once, so the session waits for it.
    bool awaitsRetry = false;
    // The sidecar that records where the finished file went (see PartialFile::moveIntoPlace).
    // Kept as text: a path also keeps its parsed parts, several times the bytes over thousands
    // of small files.
    std::optional<std::string> savedRecord{};
};

// Where one received file goes and how it is finished (whole-file uploads and finish).
struct UploadTicket {
    Uuid transferID{};
    std::string protocolID{};
    std::string fileID{};
    LSFile dto{};
    std::filesystem::path folder{};
    std::string finalName{};
    bool keepModificationDate = true;
    std::shared_ptr<CancelFlag> cancelFlag{};
    bool applyXattrs = false;
    // Flushes a descriptor to the disk (the file before its rename, its folder after); false
    // when that failed.
    std::function<bool(int fd)> sync{};
    // A sender that resumes: a whole upload of its is recorded as saved before the move (see
    // PartialFile::recordSaved), so that after a crash it is told the file is there.
    std::optional<std::string> recordFor{};
    std::shared_ptr<const Clock> clock{};
};

// How saving one file ended.
struct UploadOutcome {
    enum class Kind { saved, failed };
    Kind kind = Kind::failed;
    std::filesystem::path url{};  // saved
    bool verified = false;        // saved: the SHA-256 was checked and matched
    int status = 500;             // failed: the HTTP status to answer with
    std::string reason{};         // failed: the message text
    // saved: the record written before the move (UploadTicket::recordFor), if any.
    std::optional<std::filesystem::path> record{};

    // The reason of an upload whose connection broke before its body was in.
    static constexpr const char* connectionLost = "Connection lost";
    // The reason of an upload the save folder's disk had no room for, with the free space the
    // file still lacks when it is known: what the person must do before it is sent again.
    static std::string noSpace(std::optional<std::int64_t> needBytes);

    static UploadOutcome saved(std::filesystem::path url, bool verified,
                               std::optional<std::filesystem::path> record = std::nullopt) {
        return {Kind::saved, std::move(url), verified, 200, {}, std::move(record)};
    }
    static UploadOutcome failed(int status, std::string reason) {
        return {Kind::failed, {}, false, status, std::move(reason)};
    }
};

enum class ReceiveErrorKind { tooLarge };

// The sender sent more bytes than the file's announced size.
class ReceiveError : public KindError<ReceiveErrorKind> {
public:
    explicit ReceiveError(ReceiveErrorKind kind) : KindError(kind, "More data than announced") {}
};

class LocalSendReceiver final : public Actor,
                                public std::enable_shared_from_this<LocalSendReceiver> {
    struct Private {};

public:
    using DecisionHandler = std::function<asio::awaitable<IncomingDecision>(IncomingRequest)>;
    using DecisionClock = std::function<asio::awaitable<void>(double seconds)>;
    using FreeSpace = std::function<std::optional<std::int64_t>(const std::filesystem::path&)>;
    using Sync = std::function<bool(int fd)>;

    // An upload that brings fewer bytes than this within the idle limit has stalled: a sender
    // on the slowest working link moves far more, one holding the session on purpose far less.
    static constexpr std::int64_t stallBytes = 4096;
    // A prepare-upload body above this (declared, or grown to it) is read only while one of
    // `largeBodiesAtOnce` places is free; a sender coming beyond them is refused unread. At
    // the default limit two take about 80 MB with their parsed records.
    static constexpr std::int64_t largeBodyBytes = 1'048'576;
    static constexpr std::size_t largeBodiesAtOnce = 2;
    // Every prepare-upload body being read, whatever its size, holds its bytes out of this
    // (its declared length before a byte is read; a body of unknown length the piece the
    // server reads it into, and what it grows to): a sender for whom too few are left is
    // refused unread as busy. Room for the two large bodies at the default limit and as much
    // again for small ones, however many senders announce at once.
    static constexpr std::int64_t bodyBytesAtOnce = 50'331'648;  // 48 MiB

    struct Configuration {
        double decisionTimeout = 60;
        double idleTimeout = 60;
        double retryWindow = 30;
        double watchdogInterval = 5;
        // About 50,000 announced files of another make's sender. The body is read into memory
        // and parsed file by file; `largeBodiesAtOnce` bounds how many are read together.
        std::int64_t maxJSONBody = 16'777'216;
        bool extensions = true;
        double pausedLifetime = 86'400;
        double partialMaxAge = 604'800;
        FreeSpace freeSpace = FileIO::availableCapacity;
        DecisionClock decisionClock = defaultDecisionClock;
        // How a received file and its folder reach the disk before the sender hears of it.
        Sync sync = syncToDisk;
        // Told of every range a partial file's hash reads back from the disk.
        PartialFile::ReadBackHook readBack{};
        // What "now" is for activity, pauses and partial files, and what the watchdog sleeps
        // on: tests drive both by hand.
        std::shared_ptr<const Clock> clock = SystemClock::shared();
        std::shared_ptr<Sleeper> sleeper = AsioSleeper::shared();

        // The first five values; the rest keep their defaults.
        static Configuration make(double decisionTimeout, double idleTimeout, double retryWindow,
                                  double watchdogInterval, std::int64_t maxJSONBody);
    };

    // Sleeps max(seconds, 0) (not-a-number counts as 0); returns normally also when the
    // sleep is cut short by cancellation.
    static asio::awaitable<void> defaultDecisionClock(double seconds);
    // fsync, retried when interrupted.
    static bool syncToDisk(int fd);

    // The one active session.
    struct Session {
        std::string protocolID{};  // the LocalSend session ID
        Uuid transferID{};         // the snapshot in the store; kept across pause and resume
        std::string senderHost{};  // normalised; later requests must come from it
        TransferPeer sender{};
        ReceiveSettings settings{};
        std::optional<std::filesystem::path> overrideFolder{};
        std::map<std::string, ReceiveFile> files{};
        std::shared_ptr<CancelFlag> cancelFlag = std::make_shared<CancelFlag>();
        Timestamp lastActivity{};
        std::set<TidewickFeature> features{};
    };

    // A session held for resumption, under its sender's fingerprint.
    struct PausedSession {
        std::string protocolID{};
        Uuid transferID{};
        TransferPeer sender{};
        ReceiveSettings settings{};
        std::optional<std::filesystem::path> overrideFolder{};
        std::map<std::string, ReceiveFile> files{};
        std::set<TidewickFeature> features{};
        Timestamp pausedAt{};
    };

    struct SlotState {
        bool taken = false;
        std::size_t waiters = 0;
        friend bool operator==(const SlotState&, const SlotState&) = default;
    };

    static std::shared_ptr<LocalSendReceiver> make(
        const Executor& executor, std::shared_ptr<TransferStore> store,
        std::shared_ptr<TrustedDeviceStore> trust, std::shared_ptr<EngineEventHub> hub,
        ReceiveSettings settings, Configuration configuration,
        std::shared_ptr<PairingService> pairing = nullptr,
        std::shared_ptr<VisibilityGate> visibility = nullptr);
    LocalSendReceiver(Private, const Executor& executor, std::shared_ptr<TransferStore> store,
                      std::shared_ptr<TrustedDeviceStore> trust,
                      std::shared_ptr<EngineEventHub> hub, ReceiveSettings settings,
                      Configuration configuration, std::shared_ptr<PairingService> pairing,
                      std::shared_ptr<VisibilityGate> visibility);
    ~LocalSendReceiver();

    const Configuration& config() const { return config_; }

    asio::awaitable<void> setSettings(ReceiveSettings settings);
    asio::awaitable<void> setHandler(DecisionHandler handler);  // empty: no handler
    // The active session's transfer; a paused session does not count.
    asio::awaitable<std::optional<Uuid>> activeTransferID();

    // Whether the peer of a request waiting for the slot has gone (its connection closed).
    using Departure = std::function<bool()>;

    // The one-session slot: true when the caller holds it (at once, or after waiting as the
    // single waiter); false at once when one caller already waits. A waiter whose peer has
    // gone (`gone` says so) gives its place to the next caller and never receives the slot.
    asio::awaitable<bool> acquireSlot(Departure gone = {});
    asio::awaitable<void> releaseSlot();
    // Stopping refuses the request waiting for the slot and lets none wait until the next
    // start: its server is gone, and a parked request (which holds the receiver) would
    // otherwise wait for a release that may never come. Sessions are left as they are.
    asio::awaitable<void> stop();
    asio::awaitable<void> start();
    // The application's answer, or decline when there is no handler or it takes longer than
    // the decision timeout (then `requestExpired` is published once).
    asio::awaitable<IncomingDecision> awaitDecision(IncomingRequest request);

    // Makes `session` the active one and starts the watchdog; the caller holds the slot.
    // Prepare-upload's session start and resumption go through here.
    asio::awaitable<void> installSession(Session session);
    asio::awaitable<void> touchSession(std::string protocolID);

    // The sender's routes; each reads (or drains) its own body and never throws.
    asio::awaitable<HTTPResponse> prepareUpload(HTTPRequestHead head, HTTPBodyReader& body,
                                                std::string remoteHost);
    asio::awaitable<HTTPResponse> upload(HTTPRequestHead head, HTTPBodyReader& body,
                                         std::string remoteHost);
    asio::awaitable<HTTPResponse> finish(HTTPRequestHead head, std::string remoteHost);

    // The extension features both sides share (nullopt when the extension is off or the sender
    // offers none); every file entry's extension block is cut down to them.
    static std::optional<std::set<TidewickFeature>> agreeFeatures(LSPrepareUploadRequest& request,
                                                                  bool extensions);
    // Whether the entry's extension block names this kind (a plain entry names none).
    static bool isItemKind(const LSFile& file, TidewickItemKind kind);
    // A query value that is present and not empty.
    static std::optional<std::string> nonEmptyQueryValue(
        const std::map<std::string, std::string>& query, const std::string& key);
    // True for every entry but a link whose target is missing or leaves the transferred tree.
    static bool isAcceptableLink(const LSFile& file);
    // Trusts the sender for automatic acceptance, raising its verification, never lowering it.
    asio::awaitable<void> rememberSender(TransferPeer peer, SenderVerification verification);

    // "/api/localsend/v2/cancel" from a sender.
    asio::awaitable<HTTPResponse> cancel(HTTPRequestHead head, std::string remoteHost);
    // The user's cancel of an incoming transfer.
    asio::awaitable<void> cancelLocally(Uuid transferID);
    asio::awaitable<void> endIfComplete();
    asio::awaitable<void> endSession(TransferState state);
    asio::awaitable<void> startWatchdog();
    asio::awaitable<void> checkIdle();
    asio::awaitable<void> pauseSession(bool publish);
    asio::awaitable<void> dropPaused(std::string fingerprint, TransferState state);
    asio::awaitable<void> expirePaused();

    // Every request entry matches an announced entry of the session: folders and links by
    // name, files by resume key with the same size and name. File IDs play no part.
    static bool canResume(const std::map<std::string, LSFile>& requestFiles,
                          const std::map<std::string, ReceiveFile>& sessionFiles);
    // 32 lower-case hexadecimal digits from 16 random bytes.
    static std::string makeToken();

    // What the receiver holds right now (copies), for its callers and tests.
    asio::awaitable<std::optional<Session>> activeSession();
    asio::awaitable<std::map<std::string, PausedSession>> pausedSessions();
    asio::awaitable<SlotState> slotState();
    asio::awaitable<bool> watchdogRunning();

private:
    // What an accepted prepare-upload hands to the session start.
    struct Acceptance {
        LSPrepareUploadRequest request{};
        std::optional<std::set<TidewickFeature>> features{};
        ReceiveSettings settings{};
        SenderVerification verification = SenderVerification::none;
        TransferPeer peer{};
        std::string host{};
        std::vector<const LSFile*> sorted{};  // every entry of `request`, in name order
        IncomingDecision decision{};
    };
    // Where one file of the session is written: the base folder and the folders below it.
    struct Destination {
        std::filesystem::path base{};
        std::vector<std::string> folders{};
        std::string name{};
        std::filesystem::path folder() const;
    };
    enum class RangeResult {
        completed,
        outOfSpace,
        connectionLost,
        tooLarge,
        cancelled,
        writeFailure
    };

    asio::awaitable<HTTPResponse> prepareUploadNow(HTTPRequestHead head, HTTPBodyReader& body,
                                                   std::string remoteHost);
    asio::awaitable<void> pauseIfReturning(const LSPrepareUploadRequest& request,
                                           const std::optional<std::set<TidewickFeature>>& features,
                                           const std::string& host, bool signedSender);
    asio::awaitable<std::optional<HTTPResponse>> resumePaused(
        const LSPrepareUploadRequest& request, const TransferPeer& peer, const std::string& host,
        const std::optional<std::set<TidewickFeature>>& features, bool signedSender);
    asio::awaitable<HTTPResponse> accepted(Acceptance acceptance);
    void rememberSenderNow(const TransferPeer& peer, SenderVerification verification);
    std::optional<TidewickSessionAnswer> sessionAnswer(
        const std::map<std::string, ReceiveFile>& files, const std::set<TidewickFeature>& features,
        const TransferPeer& sender, const ReceiveSettings& settings,
        const std::optional<std::filesystem::path>& overrideFolder) const;

    // A request the active session admitted: its query and the file it names.
    struct FileRequest {
        std::map<std::string, std::string> query{};
        std::string sessionID{};
        std::string fileID{};
    };
    // The checks the upload and finish routes share: parameters (required non-empty when
    // `nonEmpty`), session, sender address, file and token. A refusal, or the request when it
    // names a file of the active session with its token.
    std::variant<HTTPResponse, FileRequest> admitFileRequest(const HTTPRequestHead& head,
                                                             const std::string& remoteHost,
                                                             bool nonEmpty) const;
    // Where the file `fileID` of `session` is saved and how it is finished.
    UploadTicket ticketFor(const Session& session, const std::string& fileID,
                           const Destination& destination) const;
    // `bodyExecutor` is the one the server called the route on: the writing loop runs there,
    // so each body read stays on the connection's own thread instead of hopping to it.
    asio::awaitable<HTTPResponse> uploadNow(HTTPRequestHead head, HTTPBodyReader& body,
                                            std::string remoteHost, Executor bodyExecutor);
    asio::awaitable<HTTPResponse> receiveItem(std::string protocolID, std::string fileID);
    asio::awaitable<HTTPResponse> failItem(const std::string& protocolID, const std::string& fileID,
                                           const std::string& text);
    asio::awaitable<HTTPResponse> receiveRange(std::string protocolID, std::string fileID,
                                               std::int64_t offset, HTTPBodyReader& body,
                                               Executor bodyExecutor);
    asio::awaitable<HTTPResponse> recordOutcome(UploadOutcome outcome, UploadTicket ticket,
                                                std::shared_ptr<UploadStream> stream);
    asio::awaitable<HTTPResponse> finishNow(HTTPRequestHead head, std::string remoteHost);
    // Opens (or takes up from the folder) the file's partial file once per session; false
    // when the folder can't be written.
    bool openPartialNow(ReceiveFile& file, const Destination& destination);
    // The destination folder is swept first as opening a partial file sweeps it (pairs older
    // than `partialMaxAge` at `now`, upload files nothing writes any more).
    static asio::awaitable<UploadOutcome> receiveFile(HTTPBodyReader& body, UploadTicket ticket,
                                                      Destination destination,
                                                      std::shared_ptr<TransferStore> store,
                                                      std::shared_ptr<UploadStream> stream,
                                                      double partialMaxAge, Timestamp now,
                                                      FreeSpace freeSpace);
    static asio::awaitable<RangeResult> writeRange(std::shared_ptr<PartialFile> partial,
                                                   std::int64_t offset, HTTPBodyReader& body,
                                                   std::shared_ptr<CancelFlag> cancelFlag,
                                                   Uuid transferID, std::string fileID,
                                                   std::shared_ptr<TransferStore> store,
                                                   std::shared_ptr<UploadStream> stream);
    // Puts a finished data file into place with `move` (which gives where it went), then its
    // attributes, date and quarantine mark; throws only when the move fails.
    static std::filesystem::path commit(const UploadTicket& ticket,
                                        const std::function<std::filesystem::path()>& move);
    std::optional<Destination> destinationOf(const Session& session, const LSFile& file) const;

    template <typename F>
    auto perform(F body) -> asio::awaitable<std::invoke_result_t<F&>>;

    bool acquireSlotNow(Resume<bool>& waiter, Departure gone);
    void releaseSlotNow();
    void startWatchdogNow();
    asio::awaitable<void> endSessionNow(TransferState state);
    asio::awaitable<void> endIfCompleteNow();
    // A plain sender whose upload connection broke mid-body, with none of its uploads still
    // streaming, has gone: its session ends now with what it sent instead of holding the slot
    // until the idle limit for files it will never send.
    asio::awaitable<void> endIfSenderGoneNow();
    asio::awaitable<void> pauseSessionNow(bool publish);
    asio::awaitable<void> dropPausedNow(std::string fingerprint, TransferState state);
    asio::awaitable<void> checkIdleNow();
    asio::awaitable<void> expirePausedNow();
    asio::awaitable<void> cancelLocallyNow(Uuid transferID);
    void rememberCancelled(std::string protocolID);
    HTTPResponse unknownSession(const std::string& protocolID) const;
    asio::awaitable<HTTPResponse> cancelNow(HTTPRequestHead head, std::string remoteHost);
    asio::awaitable<bool> watchdogTick();
    // Discards the partial files of `files` that neither the active session nor a paused one
    // still holds: a sender that came back with other files may share a pair with them.
    void discardPartials(const std::map<std::string, ReceiveFile>& files) const;
    // Cuts every upload still writing one of `files`: a session that ends or pauses leaves no
    // upload behind to answer, save or change its snapshot later.
    static void cutUploads(const std::map<std::string, ReceiveFile>& files);
    // Lets go of a partial file whose data file is gone while no upload writes it, so that
    // the file starts over instead of failing at every write; true when it did.
    static bool dropLostPartial(ReceiveFile& file);
    // Keeps the records of the files saved in `files` for removal after the retry window.
    void keepSavedRecords(const std::map<std::string, ReceiveFile>& files);
    // Removes the kept records the retry window has passed for; all of them with `all`.
    void removeSavedRecords(bool all);
    // Keeps the records an earlier process left in the save and media folders (killed within
    // their retry window), so that their window or this receiver's stop removes them too.
    void adoptSavedRecordsNow();
    // Moves each upload's marks on when it brought enough since; gives whether any upload is
    // still alive (moving, or putting its file into place).
    bool markUploadActivity(Timestamp moment);
    static asio::awaitable<void> watchdogLoop(std::weak_ptr<LocalSendReceiver> receiver,
                                              double interval, std::shared_ptr<Sleeper> sleeper,
                                              CancellationToken token);
    Timestamp now() const { return config_.clock->now(); }
    // `bodyBytesAtOnce`, handing the heap's free pages back once a burst of bodies has ended.
    static std::shared_ptr<ByteBudget> makeBodyBudget();

    const Executor executor_;
    const std::shared_ptr<TransferStore> store_;
    const std::shared_ptr<TrustedDeviceStore> trust_;
    const std::shared_ptr<EngineEventHub> hub_;
    const Configuration config_;
    ReceiveSettings settings_;
    DecisionHandler handler_;
    const std::shared_ptr<PairingService> pairing_;
    const std::shared_ptr<VisibilityGate> visibility_;
    const std::shared_ptr<InFlightLimit> largeBodies_ = InFlightLimit::make(largeBodiesAtOnce);
    const std::shared_ptr<ByteBudget> bodyBytes_ = makeBodyBudget();
    AttemptLimiter pinLimiter_{5, 60};
    AttemptLimiter globalPINLimiter_{30, 60};
    std::optional<Session> session_;
    std::map<std::string, PausedSession> paused_;
    // Records of files saved by sessions that ended, with when they ended: removed once the
    // retry window has passed (a sender whose last answer was lost asks again within it), or
    // at stop. A receiver killed before then leaves them for the sender's next session, and
    // for the next receiver's start to take up.
    std::vector<std::pair<std::string, Timestamp>> savedRecords_;  // text, as savedRecord
    // Sessions this side's person cancelled: a late piece or finish of one is told "Cancelled",
    // so a resuming sender ends instead of offering the files again.
    std::deque<std::string> cancelledHere_;
    bool slotTaken_ = false;
    struct SlotWaiter {
        Resume<bool> resume;
        Departure gone;
        bool hasGone() const { return gone && gone(); }
    };
    std::vector<SlotWaiter> waiters_;
    bool stopped_ = false;  // no request may wait for the slot
    std::optional<CancellationToken> watchdog_;
};

template <typename F>
auto LocalSendReceiver::perform(F body) -> asio::awaitable<std::invoke_result_t<F&>> {
    std::shared_ptr<const void> self = shared_from_this();  // alive until the work is done
    co_return co_await performOnStrand(std::move(self), std::move(body));
}

}  // namespace tidewick
