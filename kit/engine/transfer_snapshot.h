#pragma once
// A transfer as the rest of the system sees it: plain values describing one moment of one
// transfer, with the totals, grouping and texts derived from them, and the speed and
// time-left estimator the transfer store keeps per transfer.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kit/common/hash_combine.h"
#include "kit/common/json.h"
#include "kit/common/raw_value.h"
#include "kit/common/stored_path.h"
#include "kit/common/timestamp.h"
#include "kit/common/uuid.h"
#include "kit/engine/transfer_file_list.h"
#include "kit/foundations/peer.h"
#include "kit/http/localsend.h"

namespace tidewick {

enum class TransferDirection { outgoing, incoming };

std::string_view rawValue(TransferDirection direction);
template <>
std::optional<TransferDirection> fromRaw<TransferDirection>(std::string_view text);
void to_json(Json& json, TransferDirection direction);
void from_json(const Json& json, TransferDirection& direction);  // JsonError on an unknown text

struct TransferState {
    enum class Kind {
        waitingForAcceptance,
        transferring,
        finished,
        finishedWithErrors,
        declined,
        cancelled,
        failed
    };
    Kind kind = Kind::waitingForAcceptance;
    std::string reason;  // failed

    static TransferState waitingForAcceptance() { return {}; }
    static TransferState transferring() { return {Kind::transferring, {}}; }
    static TransferState finished() { return {Kind::finished, {}}; }
    static TransferState finishedWithErrors() { return {Kind::finishedWithErrors, {}}; }
    static TransferState declined() { return {Kind::declined, {}}; }
    static TransferState cancelled() { return {Kind::cancelled, {}}; }
    static TransferState failed(std::string reason) { return {Kind::failed, std::move(reason)}; }

    // Waiting for acceptance or transferring; every other state is final.
    bool isActive() const {
        return kind == Kind::waitingForAcceptance || kind == Kind::transferring;
    }

    friend bool operator==(const TransferState&, const TransferState&) = default;
};

struct TransferFileState {
    enum class Kind { queued, transferring, done, failed, skipped };
    Kind kind = Kind::queued;
    std::string reason;  // failed

    static TransferFileState queued() { return {}; }
    static TransferFileState transferring() { return {Kind::transferring, {}}; }
    static TransferFileState done() { return {Kind::done, {}}; }
    static TransferFileState failed(std::string reason) {
        return {Kind::failed, std::move(reason)};
    }
    static TransferFileState skipped() { return {Kind::skipped, {}}; }

    bool isFinal() const {
        return kind == Kind::done || kind == Kind::failed || kind == Kind::skipped;
    }

    friend bool operator==(const TransferFileState&, const TransferFileState&) = default;
};

// The other side as remembered in a snapshot.
struct TransferPeer {
    std::string fingerprint;
    std::string alias;
    std::optional<std::string> deviceModel;
    LSDeviceType deviceType = LSDeviceType::desktop;
    std::string host;

    // Copies the five fields of the same names.
    static TransferPeer fromPeer(const Peer& peer);

    friend bool operator==(const TransferPeer&, const TransferPeer&) = default;
};

// Why a transfer is paused.
struct TransferPause {
    enum class Kind { waitingForDevice, needsSpace };
    Kind kind = Kind::waitingForDevice;
    Timestamp since{};       // waitingForDevice: since when the other device is away
    std::int64_t bytes = 0;  // needsSpace: free space the receiving side lacks

    static TransferPause waitingForDevice(Timestamp since) {
        return {Kind::waitingForDevice, since, 0};
    }
    static TransferPause needsSpace(std::int64_t bytes) {
        return {Kind::needsSpace, Timestamp{}, bytes};
    }

    // The text shown for the paused transfer.
    std::string message(std::string_view peerAlias, TransferDirection direction) const;

    friend bool operator==(const TransferPause&, const TransferPause&) = default;
};

struct TransferFileSnapshot {
    std::string id;    // the LocalSend file id
    std::string name;  // in a folder transfer a relative path; "/" and "\" separate
    std::int64_t size = 0;
    std::string mimeType;
    std::int64_t transferred = 0;
    TransferFileState state;
    std::optional<StoredPath> localURL;  // its text only: one per file
    bool verified = false;

    friend bool operator==(const TransferFileSnapshot&, const TransferFileSnapshot&) = default;
};

// A snapshot's files gathered by top-level folder, for display.
struct TransferFileGroup {
    std::string name;  // the folder name, or a single file's whole name
    bool isFolder = false;
    std::vector<std::string> fileIDs;
    int fileCount = 0;
    std::int64_t size = 0;         // skipped members included
    std::int64_t transferred = 0;  // per member the smaller of size and transferred
    int doneCount = 0;
    int failedCount = 0;
    int skippedCount = 0;
    int verifiedCount = 0;

    // "d:" + name for a folder, "f:" + name for a single file.
    std::string id() const;
    // "name · size", and for a folder " · N files" after it.
    std::string summary() const;
    // "1 file", otherwise the grouped count and " files".
    static std::string fileCountText(std::int64_t count);

    friend bool operator==(const TransferFileGroup&, const TransferFileGroup&) = default;
};

struct TransferSnapshot {
    Uuid id;
    TransferDirection direction = TransferDirection::outgoing;
    TransferPeer peer;
    TransferState state;
    TransferFileList files;  // shared with the snapshot's copies in chunks, until changed
    Timestamp startedAt{};
    std::optional<Timestamp> finishedAt;  // stamped by the store when the state first turns final
    std::optional<double> bytesPerSecond;
    std::optional<double> secondsRemaining;
    std::optional<std::filesystem::path> saveFolder;
    std::optional<std::string> text;  // the message of a text transfer
    std::optional<TransferPause> pause;
    std::vector<std::string> warnings;

    std::vector<TransferFileSnapshot> failedFiles() const;
    std::vector<TransferFileSnapshot> completedFiles() const;
    // Sums over the files that are not skipped. Sizes come from the sender, so the sums
    // saturate at the int64 limit rather than overflow.
    std::int64_t totalBytes() const;
    std::int64_t transferredBytes() const;
    double fractionCompleted() const;
    bool isVerified() const;
    std::vector<TransferFileGroup> groups() const;

    friend bool operator==(const TransferSnapshot&, const TransferSnapshot&) = default;
};

// Speed and time left over a sliding window of (time, total bytes) samples.
class ThroughputMeter {
public:
    struct Sample {
        double time = 0;  // seconds on the caller's clock
        std::int64_t bytes = 0;
        friend bool operator==(const Sample&, const Sample&) = default;
    };

    explicit ThroughputMeter(double window) : window_(window) {}

    void record(std::int64_t totalBytes, double at);
    std::optional<double> bytesPerSecond() const;
    // The smoothed time left for `remaining` bytes; updates the smoothing state.
    std::optional<double> secondsRemaining(std::int64_t remaining);
    void reset();

    double window() const { return window_; }
    const std::vector<Sample>& samples() const { return samples_; }
    std::optional<double> smoothedETA() const { return smoothedETA_; }

private:
    std::optional<double> rate() const;

    double window_;
    std::vector<Sample> samples_;
    std::optional<double> smoothedETA_;
};

}  // namespace tidewick

template <>
struct std::hash<tidewick::TransferState> {
    std::size_t operator()(const tidewick::TransferState& state) const noexcept {
        std::size_t seed = static_cast<std::size_t>(state.kind);
        tidewick::hashCombine(seed, state.reason);
        return seed;
    }
};

template <>
struct std::hash<tidewick::TransferFileState> {
    std::size_t operator()(const tidewick::TransferFileState& state) const noexcept {
        std::size_t seed = static_cast<std::size_t>(state.kind);
        tidewick::hashCombine(seed, state.reason);
        return seed;
    }
};

template <>
struct std::hash<tidewick::TransferPause> {
    std::size_t operator()(const tidewick::TransferPause& pause) const noexcept {
        std::size_t seed = static_cast<std::size_t>(pause.kind);
        tidewick::hashCombine(seed, tidewick::unixSeconds(pause.since));
        tidewick::hashCombine(seed, pause.bytes);
        return seed;
    }
};

template <>
struct std::hash<tidewick::TransferFileSnapshot> {
    std::size_t operator()(const tidewick::TransferFileSnapshot& file) const noexcept;
};

template <>
struct std::hash<tidewick::TransferSnapshot> {
    std::size_t operator()(const tidewick::TransferSnapshot& snapshot) const noexcept;
};
