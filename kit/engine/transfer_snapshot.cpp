/*
 * Derives what is shown about a transfer from its snapshot: byte totals, progress, verification,
 * folder groups and short texts. The totals and groups are recomputed from the file list at each
 * call, so nothing here can go stale when a file changes. Skipped files are left out of the
 * totals, progress and verification but still appear in the groups. The throughput meter is
 * separate and stateful: it is fed running byte totals with their times, and its speed then drives
 * a smoothed time left. The hashes at the end cover the snapshot, its files and their optional
 * parts.
 */
#include "kit/engine/transfer_snapshot.h"

#include <algorithm>
#include <unordered_map>

#include "kit/common/checked.h"
#include "kit/common/format.h"

namespace tidewick {

namespace {

// One table serves both ways, so a direction written as text reads back as the same value.
constexpr RawTable<TransferDirection, 2> kDirections{{
    {TransferDirection::outgoing, "outgoing"},
    {TransferDirection::incoming, "incoming"},
}};

}  // namespace

std::string_view rawValue(TransferDirection direction) {
    return raw_table::text(kDirections, direction, "incoming");
}

template <>
std::optional<TransferDirection> fromRaw<TransferDirection>(std::string_view text) {
    return raw_table::match(kDirections, text);
}

void to_json(Json& json, TransferDirection direction) {
    rawToJson(json, direction);
}

void from_json(const Json& json, TransferDirection& direction) {
    direction = rawFromJson<TransferDirection>(json, "transfer direction");
}

// The values are matched by position, so their order must follow the fields of TransferPeer.
// Several are strings, and a swap would still compile.
TransferPeer TransferPeer::fromPeer(const Peer& peer) {
    return TransferPeer{peer.fingerprint, peer.alias, peer.deviceModel, peer.deviceType, peer.host};
}

// The direction decides who lacks the space: for an incoming transfer it is this device, so the
// user is told to free some; otherwise the peer is named.
std::string TransferPause::message(std::string_view peerAlias, TransferDirection direction) const {
    if (kind == Kind::waitingForDevice)
        return "Paused, waiting for " + std::string(peerAlias);
    // A receiver that refuses for space need not say how much it lacks.
    if (direction == TransferDirection::incoming)
        return bytes > 0 ? "Free " + formatByteCount(bytes) + " to continue"
                         : "Free up space to continue";
    // Zero means the amount is unknown, so the text leaves it out.
    if (bytes <= 0)
        return std::string(peerAlias) + " needs more free space";
    return std::string(peerAlias) + " needs " + formatByteCount(bytes) + " more free space";
}

namespace {

constexpr std::string_view kMiddleDot = " \u00B7 ";

bool isSkipped(const TransferFileSnapshot& file) {
    return file.state.kind == TransferFileState::Kind::skipped;
}

// Caps a file at its stated size: 120 bytes moved of a 100-byte file count as 100, so one file
// cannot make up for another's missing bytes.
std::int64_t countedBytes(const TransferFileSnapshot& file) {
    return std::min(file.transferred, file.size);
}

// The non-empty parts of a name split at "/" and "\".
std::vector<std::string_view> nameParts(std::string_view name) {
    // The parts are views into the name and are valid only while it lives.
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // The loop runs one step past the last character so that the end closes the last part just as
    // a separator does.
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == '/' || name[i] == '\\') {
            // Leading, trailing and doubled separators yield no empty part: "a//b\c.txt" gives
            // "a", "b" and "c.txt".
            if (i > start)
                parts.push_back(name.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

}  // namespace

// The prefix keeps a folder "docs" apart from a file "docs". groups() builds its keys in the same
// form, so change both together.
std::string TransferFileGroup::id() const {
    return (isFolder ? "d:" : "f:") + name;
}

std::string TransferFileGroup::summary() const {
    std::string text = name;
    text += kMiddleDot;
    text += formatByteCount(size);
    if (isFolder) {
        text += kMiddleDot;
        text += fileCountText(fileCount);
    }
    return text;
}

std::string TransferFileGroup::fileCountText(std::int64_t count) {
    if (count == 1)
        return "1 file";
    return formatNumber(count) + " files";
}

// Returns copies in list order. sessionTask relies on an empty result to decide that a sent text
// can leave the outbox.
std::vector<TransferFileSnapshot> TransferSnapshot::failedFiles() const {
    std::vector<TransferFileSnapshot> result;
    for (const auto& file : files)
        if (file.state.kind == TransferFileState::Kind::failed)
            result.push_back(file);
    return result;
}

std::vector<TransferFileSnapshot> TransferSnapshot::completedFiles() const {
    std::vector<TransferFileSnapshot> result;
    for (const auto& file : files)
        if (file.state.kind == TransferFileState::Kind::done)
            result.push_back(file);
    return result;
}

std::int64_t TransferSnapshot::totalBytes() const {
    std::int64_t total = 0;
    for (const auto& file : files)
        if (!isSkipped(file))
            total = saturatingAdd(total, file.size);
    return total;
}

// Skips the same files as totalBytes and caps the rest at their size, so the result does not
// exceed that total.
std::int64_t TransferSnapshot::transferredBytes() const {
    std::int64_t moved = 0;
    for (const auto& file : files)
        if (!isSkipped(file))
            moved = saturatingAdd(moved, countedBytes(file));
    return moved;
}

// 150 of 600 bytes give 0.25. With a total of 0, as when the files are empty or all skipped, there
// is nothing to divide by, and the state decides: 1 only for a clean finish, otherwise 0.
double TransferSnapshot::fractionCompleted() const {
    const std::int64_t total = totalBytes();
    if (total > 0)
        return std::min(static_cast<double>(transferredBytes()) / static_cast<double>(total), 1.0);
    return state.kind == TransferState::Kind::finished ? 1.0 : 0.0;
}

// True only for a clean finish in which each file that was not skipped is done and verified. A
// text transfer is not reported as verified.
bool TransferSnapshot::isVerified() const {
    if (state.kind != TransferState::Kind::finished || text)
        return false;
    bool anyCounted = false;
    for (const auto& file : files) {
        if (isSkipped(file))
            continue;
        anyCounted = true;
        if (file.state.kind != TransferFileState::Kind::done || !file.verified)
            return false;
    }
    // A transfer whose files were all skipped, or that has none, proves nothing and yields false.
    return anyCounted;
}

// Groups appear in the order of their first file. "docs/a.txt", "b.txt" and "docs/c/d.txt" give
// the folder "docs" with two files, then "b.txt".
std::vector<TransferFileGroup> TransferSnapshot::groups() const {
    std::vector<TransferFileGroup> result;
    std::unordered_map<std::string, std::size_t> indexByKey;
    for (const auto& file : files) {
        const auto parts = nameParts(file.name);
        // Two parts are needed for a folder, so "/a.txt" with its single part stays a file and
        // keeps its whole name, slash included.
        const bool isFolder = parts.size() >= 2;
        const std::string name = isFolder ? std::string(parts.front()) : file.name;
        const std::string key = (isFolder ? "d:" : "f:") + name;
        // The current size is the index a new group is about to get. Indexes are stored rather
        // than pointers, because appending may move the groups in memory.
        auto [it, inserted] = indexByKey.try_emplace(key, result.size());
        if (inserted) {
            TransferFileGroup group;
            group.name = name;
            group.isFolder = isFolder;
            result.push_back(std::move(group));
        }
        auto& group = result[it->second];
        group.fileIDs.push_back(file.id);
        group.fileCount += 1;
        group.size = saturatingAdd(group.size, file.size);
        group.transferred = saturatingAdd(group.transferred, countedBytes(file));
        switch (file.state.kind) {
            case TransferFileState::Kind::done:
                group.doneCount += 1;
                break;
            case TransferFileState::Kind::failed:
                group.failedCount += 1;
                break;
            case TransferFileState::Kind::skipped:
                group.skippedCount += 1;
                break;
            // These have no counter, so done, failed and skipped add up to less than the file
            // count while work remains.
            case TransferFileState::Kind::queued:
            case TransferFileState::Kind::transferring:
                break;
        }
        if (file.verified)
            group.verifiedCount += 1;
    }
    return result;
}

// Takes the running total, not an increment, and expects times that do not go back. A second
// sample at the same time replaces the first.
void ThroughputMeter::record(std::int64_t totalBytes, double at) {
    if (!samples_.empty() && samples_.back().time == at)
        samples_.back() = Sample{at, totalBytes};
    else
        samples_.push_back(Sample{at, totalBytes});
    // Keep at least two samples; the oldest kept one is the last at or before the window start.
    std::size_t drop = 0;
    // With a window of 5, samples at 0, 2, 4 and 8 put the start at 3. The sample at 0 goes, while
    // 2 stays so that the speed still spans the full window.
    while (samples_.size() - drop > 2 && samples_[drop + 1].time <= at - window_)
        ++drop;
    samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(drop));
}

std::optional<double> ThroughputMeter::rate() const {
    if (samples_.empty())
        return std::nullopt;
    const auto& oldest = samples_.front();
    const auto& newest = samples_.back();
    const double span = newest.time - oldest.time;
    // Under half a second the speed would jump about too much to be of use. This also covers a
    // single sample, whose span is 0, and rules out a division by zero.
    if (span < 0.5)
        return std::nullopt;
    // In doubles: byte totals near the int64 limit must not overflow the difference.
    const double rate =
        (static_cast<double>(newest.bytes) - static_cast<double>(oldest.bytes)) / span;
    // A total that fell gives 0 rather than a negative speed.
    return rate < 0 ? 0.0 : rate;
}

std::optional<double> ThroughputMeter::bytesPerSecond() const {
    return rate();
}

// Blends each new estimate with the last, so the call order matters and repeated calls move the
// value.
std::optional<double> ThroughputMeter::secondsRemaining(std::int64_t remaining) {
    if (remaining <= 0) {
        smoothedETA_ = 0.0;
        return 0.0;
    }
    const auto current = rate();
    // While the transfer is stalled or the speed unknown, the last estimate stands, if there is
    // one.
    if (!current || *current <= 1.0)
        return smoothedETA_;
    const double raw = static_cast<double>(remaining) / *current;
    // 1000 bytes at 100 per second make 10 seconds raw; after an estimate of 20 the result is 3 +
    // 14 = 17. A previous value of 0 is ignored, so new work after a completed transfer starts
    // from the raw figure.
    const double estimate =
        (smoothedETA_ && *smoothedETA_ > 0) ? 0.3 * raw + 0.7 * *smoothedETA_ : raw;
    smoothedETA_ = estimate;
    return estimate;
}

void ThroughputMeter::reset() {
    samples_.clear();
    smoothedETA_.reset();
}

}  // namespace tidewick

namespace {

// The presence flag goes in first, so that an empty optional is told apart from one holding a
// default value.
template <typename T>
void hashOptional(std::size_t& seed, const std::optional<T>& value) {
    tidewick::hashCombine(seed, value.has_value());
    if (value)
        tidewick::hashCombine(seed, *value);
}

// Hashes the path's stored text and does not touch the disk. It serves both path types used in
// snapshots, as each offers native().
template <typename Path>
void hashOptionalPath(std::size_t& seed, const std::optional<Path>& value) {
    tidewick::hashCombine(seed, value.has_value());
    if (value)
        tidewick::hashCombine(seed, value->native());
}

}  // namespace

// Mixes in all eight fields that equality compares. A field added to the struct needs a line here
// too, or a change in it alone will leave the hash as it was.
std::size_t std::hash<tidewick::TransferFileSnapshot>::operator()(
    const tidewick::TransferFileSnapshot& file) const noexcept {
    std::size_t seed = 0;
    tidewick::hashCombine(seed, file.id);
    tidewick::hashCombine(seed, file.name);
    tidewick::hashCombine(seed, file.size);
    tidewick::hashCombine(seed, file.mimeType);
    tidewick::hashCombine(seed, file.transferred);
    tidewick::hashCombine(seed, file.state);
    hashOptionalPath(seed, file.localURL);
    tidewick::hashCombine(seed, file.verified);
    return seed;
}

std::size_t std::hash<tidewick::TransferSnapshot>::operator()(
    const tidewick::TransferSnapshot& snapshot) const noexcept {
    std::size_t seed = 0;
    for (auto byte : snapshot.id.bytes)
        tidewick::hashCombine(seed, byte);
    tidewick::hashCombine(seed, static_cast<int>(snapshot.direction));
    tidewick::hashCombine(seed, snapshot.peer.fingerprint);
    tidewick::hashCombine(seed, snapshot.peer.alias);
    hashOptional(seed, snapshot.peer.deviceModel);
    tidewick::hashCombine(seed, static_cast<int>(snapshot.peer.deviceType));
    tidewick::hashCombine(seed, snapshot.peer.host);
    tidewick::hashCombine(seed, snapshot.state);
    // Visits each file, so the cost grows with the length of the list.
    for (const auto& file : snapshot.files)
        tidewick::hashCombine(seed, file);
    tidewick::hashCombine(seed, tidewick::unixSeconds(snapshot.startedAt));
    if (snapshot.finishedAt)
        tidewick::hashCombine(seed, tidewick::unixSeconds(*snapshot.finishedAt));
    hashOptional(seed, snapshot.bytesPerSecond);
    hashOptional(seed, snapshot.secondsRemaining);
    hashOptionalPath(seed, snapshot.saveFolder);
    hashOptional(seed, snapshot.text);
    hashOptional(seed, snapshot.pause);
    for (const auto& warning : snapshot.warnings)
        tidewick::hashCombine(seed, warning);
    return seed;
}
