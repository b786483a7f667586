#pragma once
// A resumable partial copy of one announced file: a hidden data file in the destination
// folder holds each received byte at its own offset, written in any order by several streams
// at once, and a JSON sidecar beside it records which ranges are on disk. Both outlive the
// session and the process, so the same sender can continue the same file later. A running
// SHA-256 follows the bytes from 0 as they are written, taking up pieces that arrived early
// from memory when the gap before them closes, so that verifying the finished file reads
// nothing back unless more arrived early than memory holds.
//
// Every file operation works relative to the destination folder opened once at `open`, and
// never follows a symbolic link at the data file or the sidecar: an item planted under either
// name is replaced, never written through.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kit/common/blocking_io.h"
#include "kit/common/bytes.h"
#include "kit/common/clock.h"
#include "kit/common/json.h"
#include "kit/common/sha256.h"
#include "kit/common/uuid.h"
#include "kit/foundations/file_io.h"
#include "kit/http/byte_range_set.h"
#include "kit/http/localsend.h"
#include "kit/receive/in_order_hasher.h"

namespace tidewick {

class PartialFile : public std::enable_shared_from_this<PartialFile> {
    struct Private {};

public:
    struct Sidecar {
        std::int64_t version = 1;
        std::string key{};
        std::string sender{};
        std::string fileName{};
        std::int64_t size = 0;
        std::optional<std::string> sha256{};
        std::vector<std::vector<std::int64_t>> ranges{};
        Timestamp updatedAt{};
        // Written just before the data file is moved into place, and kept until the sender
        // has surely heard: the name it takes and the data file's inode, which the move
        // keeps. A receiver that stopped before its answer left tells the sender again.
        std::optional<std::string> savedAs{};
        std::optional<std::int64_t> savedInode{};

        friend bool operator==(const Sidecar&, const Sidecar&) = default;
    };

    // The sidecar is saved during writing whenever this many bytes were written since the
    // last save.
    static constexpr std::int64_t sidecarSaveInterval = 33'554'432;  // 32 MiB
    // Bytes written ahead of the running hash that are kept in memory until the gap before
    // them closes; pieces sent side by side stay within this, and what goes past it is read
    // back from the data file when the hash gets there.
    static constexpr std::int64_t earlyBytesLimit = 33'554'432;  // 32 MiB
    // How long `roomFor` waits: far longer than the hash of the early bytes takes, so only a
    // stream whose bytes the hash needs and that stopped (a paused sender) runs it out.
    static constexpr std::chrono::milliseconds roomPatience{2000};
    // `open` sweeps a folder for stale pairs at most this often per process.
    static constexpr double sweepInterval = 3600;

    // Reuses the pair on disk for this sender and file when it passes the reuse test, else
    // replaces it with an empty one. Creates the folder. Throws std::filesystem::filesystem_error
    // (folder, data file) or JsonError (sidecar encoding); the sidecar write failing throws too.
    static std::shared_ptr<PartialFile> open(
        const std::filesystem::path& folder, std::string_view sender, const LSFile& file,
        double maxAge, std::shared_ptr<const Clock> clock = SystemClock::shared());
    // The same in a folder that is already open (`folderPath` names it for errors and URLs).
    static std::shared_ptr<PartialFile> open(
        FileHandle folder, const std::filesystem::path& folderPath, std::string_view sender,
        const LSFile& file, double maxAge,
        std::shared_ptr<const Clock> clock = SystemClock::shared());
    // The ranges a reusable pair holds, clamped to the announced size; nullopt when the file
    // has no resume key, the pair is not reusable or holds nothing. Changes nothing on disk.
    static std::optional<ByteRangeSet> resumableRanges(
        const std::filesystem::path& folder, std::string_view sender, const LSFile& file,
        double maxAge, std::shared_ptr<const Clock> clock = SystemClock::shared());
    // The file a finished pair for this sender and file was moved to, while its record says
    // so: the data file gone, the record younger than `maxAge`, and the named file still the
    // one that was moved (same inode and size). Its record's digest comes with it.
    struct Saved {
        std::filesystem::path url;
        std::filesystem::path record;  // the sidecar, to remove once the sender knows
        std::optional<std::string> sha256;
    };
    static std::optional<Saved> savedCopy(
        const std::filesystem::path& folder, std::string_view sender, const LSFile& file,
        double maxAge, std::shared_ptr<const Clock> clock = SystemClock::shared());
    // Records in `dir` (open on `folder`) that this sender's `file`, received in one upload
    // rather than as a pair, is about to be moved to `savedAs` (its inode `inode`, verified
    // against `sha256` if given), as `moveIntoPlace` records a pair: a receiver that stops
    // before its answer leaves tells the resuming sender from `savedCopy`. Gives the record;
    // nothing when a pair of this file is in the way or the write failed (the file is saved
    // all the same).
    static std::optional<std::filesystem::path> recordSaved(
        int dir, const std::filesystem::path& folder, std::string_view sender, const LSFile& file,
        const std::string& savedAs, std::int64_t inode, std::optional<std::string> sha256,
        std::shared_ptr<const Clock> clock = SystemClock::shared());
    // Removes a sidecar named by `savedCopy` or `moveIntoPlace`; errors are ignored.
    static void removeRecord(const std::filesystem::path& record);
    // The records in `folder` of files already moved into place (the data file gone), with
    // when each was last saved: what a receiver that ended within their retry window left.
    static std::vector<std::pair<std::filesystem::path, Timestamp>> savedRecordsIn(
        const std::filesystem::path& folder);
    // "." and the first 32 hexadecimal characters of SHA-256(sender + "|" + key).
    static std::string baseName(std::string_view sender, std::string_view key);
    // Removes the pairs in `folder` whose sidecar reads and was last saved `maxAge` seconds
    // before `now` or earlier, the whole-file upload files no upload writes any more (left by a
    // process that ended mid-upload) and the sidecar temporaries a process that ended between
    // writing and renaming left. Gives how many pairs and files went.
    static std::size_t sweepStale(const std::filesystem::path& folder, double maxAge,
                                  Timestamp now);
    // `sweepStale`, at most once per `sweepInterval` for each folder in this process.
    static void sweepIfDue(const std::filesystem::path& folder, double maxAge, Timestamp now);

    PartialFile(Private, FileHandle folder, std::filesystem::path folderPath, std::string baseName,
                Sidecar sidecar, std::shared_ptr<const Clock> clock);
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    const std::filesystem::path& dataURL() const { return dataURL_; }
    const std::filesystem::path& sidecarURL() const { return sidecarURL_; }
    // Whether the data file is still there (someone may have deleted it under its sidecar).
    bool dataFileExists() const;
    std::int64_t size() const { return size_; }

    // A write handle on the data file; throws when it is gone or is not a regular file.
    FileHandle openForWriting() const;
    // Writes `bytes` at `offset` through `handle` and records the range. Throws
    // std::filesystem::filesystem_error and then records nothing. Saves the sidecar after
    // every `sidecarSaveInterval` bytes (failures there are ignored). A `keeper` that keeps
    // `bytes` alive and unchanged lets the running hash hold them instead of a copy.
    void write(ByteView bytes, std::int64_t offset, const FileHandle& handle,
               std::shared_ptr<const void> keeper = nullptr);
    // From now on the running hash follows the writes on a job of its own, so a write never
    // waits for the hash of other streams' pieces.
    void hashOnPool();
    // Resumes once bytes [start, end) can be written without running past what the running
    // hash keeps in memory (or after a while, when the bytes before them do not come); a
    // stream that waits for this before each write leaves nothing to read back.
    asio::awaitable<bool> roomFor(std::int64_t start, std::int64_t end);
    // Told of every range the hash reads back from the data file (off the caller's thread).
    using ReadBackHook = std::function<void(std::int64_t from, std::int64_t to)>;
    void setReadBackHook(ReadBackHook hook);
    // The refreshed sidecar's JSON (ranges now held, saved now).
    Bytes sidecarData();
    // Prepares the sidecar and replaces the file atomically; false when that failed.
    bool saveSidecar();

    // Bytes on disk plus bytes streams hold in their buffers, never more than `size`.
    std::int64_t progressBytes() const;
    ByteRangeSet received() const;
    bool isComplete() const;
    std::int64_t hashedUpTo() const;
    // Bytes written ahead of the running hash that are kept in memory.
    std::int64_t earlyBytes() const;
    void setEarlyBytesLimit(std::int64_t bytes);
    // Lets go of the early bytes kept in memory (no stream writes the file for now); the
    // hash reads them back when it gets there.
    void dropEarlyBytes();
    Sidecar sidecar() const;
    void setInflight(const Uuid& stream, std::int64_t bytes);
    void removeInflight(const Uuid& stream);

    // The SHA-256 of bytes 0 to `size`: the running hash, continued from the data file where
    // it stops. Throws on a read failure and CancelledError when `isCancelled` says so.
    std::string finalHash(const CancelProbe& isCancelled = FileHasher::taskCancelled) const;
    // Moves the data file within its folder to the first free candidate of `name` (never
    // replacing anything) and gives where it went. The sidecar records the name and the
    // verified digest, if any, first, and stays. Throws std::filesystem::filesystem_error.
    std::filesystem::path moveIntoPlace(std::string_view name,
                                        std::optional<std::string> verified = std::nullopt);
    // Remove the data file and the sidecar, or the sidecar only; errors are ignored.
    void discard() const;
    void removeSidecar() const;
    // The folder the pair lives in, open for as long as this object is.
    int folderDescriptor() const { return folder_.fd(); }

private:
    std::int64_t heldBytesLocked() const;
    // Feeds [from, to) of the data file into `hasher`; throws when it cannot be read, or,
    // with `whole`, when the file ends before `to`.
    void readBack(StreamingSHA256& hasher, std::int64_t from, std::int64_t to,
                  const CancelProbe& isCancelled, bool whole) const;
    Bytes sidecarDataLocked();

    const FileHandle folder_;
    const std::filesystem::path folderPath_;
    const std::string dataName_;
    const std::string sidecarName_;
    const std::filesystem::path dataURL_;
    const std::filesystem::path sidecarURL_;
    const std::int64_t size_;
    const std::shared_ptr<const Clock> clock_;

    // One write at a time: the streams' writes to the file wait for each other in the kernel
    // anyway, where a waiter spins for as long as the writer copies.
    std::mutex writing_;

    mutable std::mutex lock_;  // guards everything below
    ByteRangeSet ranges_;
    std::map<Uuid, std::int64_t> inflight_;
    Sidecar sidecar_;
    std::int64_t unsaved_ = 0;

    // Set before the first write.
    ReadBackHook readBackHook_;

    // The running hash has a lock of its own: it hashes outside of `lock_`.
    InOrderHasher hashing_;
};

// The hidden file a whole-file upload writes before it is moved into place. The upload holds
// an exclusive lock on it until then, so a sweep tells one that a stopped process left behind
// from one still being written, in this process or another.
struct UploadPartFile {
    // ".tidewick-", eight upper-case hexadecimal digits, ".part".
    static bool isName(std::string_view name);
    // Creates and locks a new one in the open folder `dir` (named `folder` in errors); gives
    // its handle and name. Throws std::filesystem::filesystem_error.
    static std::pair<FileHandle, std::string> create(int dir, const std::filesystem::path& folder);
    // Removes `name` from `dir` when it is a regular file that nothing holds locked; gives
    // whether it went.
    static bool removeIfAbandoned(int dir, const std::string& name);
};

void to_json(Json& json, const PartialFile::Sidecar& sidecar);
void from_json(const Json& json, PartialFile::Sidecar& sidecar);

}  // namespace tidewick
