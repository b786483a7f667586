#pragma once
// What every file-moving path shares: chunk sizes, uncached I/O for very large files, the
// out-of-space test, free space on a destination volume, cancellable SHA-256 of a file or a
// part of it, and the quarantine mark of received files.
//
// Everything here blocks on file calls: run it on BlockingIO, never on the network threads.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "kit/common/blocking_io.h"
#include "kit/common/sha256.h"

namespace tidewick {

// An open file descriptor, closed when the handle goes (errors of closing are ignored).
class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(int fd) : fd_(fd) {}
    FileHandle(FileHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle() { reset(); }

    int fd() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset();

    // Opens read-only (close-on-exec); throws std::filesystem::filesystem_error.
    static FileHandle openForReading(const std::filesystem::path& path);

private:
    int fd_ = -1;
};

struct FileIO {
    static constexpr std::int64_t smallChunkSize = 1'048'576;  // 1 MiB
    static constexpr std::int64_t largeChunkSize = 4'194'304;  // 4 MiB
    static constexpr std::int64_t largeFileSize = 67'108'864;  // 64 MiB: large chunks from here
    static constexpr std::int64_t noCacheThreshold = 1'073'741'824;  // 1 GiB: uncached from here

    // 1 MiB below 64 MiB (also for negative sizes), else 4 MiB.
    static std::int64_t bufferSize(std::int64_t fileSize);

    // From `noCacheThreshold` on, keeps the file's data out of the page cache: Linux has no
    // per-descriptor switch, so this advises sequential access and drops what is cached, and
    // the I/O loop calls `releaseCache` for each chunk it has moved. Gives whether it applied.
    // Failures are ignored.
    static bool applyNoCache(int fd, std::int64_t fileSize);
    static void releaseCache(int fd, std::int64_t offset, std::int64_t length);

    // Whether an error means the disk (or the user's quota) is full: a system error ENOSPC
    // or EDQUOT, here or in any nested (underlying) exception.
    static bool isOutOfSpace(const std::error_code& error);
    static bool isOutOfSpace(const std::exception& error);
    static bool isOutOfSpace(const std::exception_ptr& error);

    // Bytes available to this user on the volume of `location`; a location that does not
    // exist yet is measured at its nearest existing ancestor. nullopt when it cannot be read.
    static std::optional<std::int64_t> availableCapacity(const std::filesystem::path& location);

    // Renames `from` in the folder `fromDir` to `to` in `toDir` only when nothing is at `to`
    // (EEXIST otherwise), also on file systems without no-replace renames. 0 or -1 with errno.
    static int renameNoReplace(int fromDir, const char* from, int toDir, const char* to);
};

// A half-open byte range [lowerBound, upperBound) of a file.
struct FileByteRange {
    std::int64_t lowerBound = 0;
    std::int64_t upperBound = 0;
};

struct FileHasher {
    // The default probe: whether the BlockingIO call running this work was cancelled.
    static bool taskCancelled() { return BlockingIO::currentJobCancelled(); }

    // 64 lower-case hexadecimal characters. Throws std::filesystem::filesystem_error when the
    // file cannot be opened or read, CancelledError when the probe answers yes (checked
    // before every chunk, so a cancelled call stops within one chunk).
    static std::string sha256(const std::filesystem::path& file,
                              const CancelProbe& isCancelled = taskCancelled);

    // Feeds the whole file, or the bytes of `range` that exist, into `hasher`. A range that
    // reaches past the end stops at the end; a negative lower bound counts from 0; an empty
    // range feeds nothing. After a failure `hasher` holds the bytes fed before it.
    static void feed(StreamingSHA256& hasher, const std::filesystem::path& file,
                     std::optional<FileByteRange> range = std::nullopt,
                     const CancelProbe& isCancelled = taskCancelled);
    // The same from a file that is already open (read with pread; the offset is untouched).
    // `name` only labels errors.
    static void feed(StreamingSHA256& hasher, int fd, std::optional<FileByteRange> range,
                     const CancelProbe& isCancelled, const std::filesystem::path& name = {});
};

struct FileQuarantine {
    static constexpr std::string_view agentName = "Tidewick";
    // The attribute the mark is kept in, in the user namespace, with the content the
    // product's original platform gives it: "flags;hex seconds;agent;event id".
    static constexpr std::string_view attributeName = "user.com.apple.quarantine";

    // Marks a received file as downloaded from another device. Never follows a symbolic
    // link; failures (no such file, no extended attributes) leave the file unmarked.
    static void apply(const std::filesystem::path& file);
    // The attribute's value for a mark made at `unixSeconds`.
    static std::string value(std::int64_t unixSeconds, std::string_view eventID);
};

// Everything left to read from an open descriptor, which stays open; nullopt on a read error or
// when there is more than `limit` bytes.
std::optional<std::string> readRemainingText(int fd, std::size_t limit = SIZE_MAX);

// The whole file, when it is a regular file of this user of at most `limit` bytes; nullopt
// otherwise. A link is not followed, and a pipe or device put under the name cannot block the
// reader.
std::optional<std::string> readOwnRegularFile(const std::filesystem::path& file, std::size_t limit);

}  // namespace tidewick
