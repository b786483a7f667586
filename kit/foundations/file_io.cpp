/*
 * Supplies the blocking file work behind hashing, free-space checks, quarantine marks, bounded
 * reads and renames that refuse to overwrite. Hashing is the longest path: sha256 opens a
 * FileHandle, feed sizes its buffer from fstat, then loops over pread, updating the hasher and,
 * for very large files, dropping the pages just read. Errors travel two ways: opening and hashing
 * throw, while the bounded readers and the capacity check give an empty result and the mark
 * ignores failure.
 */
#include "kit/foundations/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "kit/common/byte_pool.h"
#include "kit/common/checked.h"
#include "kit/common/timestamp.h"
#include "kit/common/uuid.h"
#include "kit/foundations/extended_attributes.h"

namespace tidewick {
namespace fs = std::filesystem;

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    // Without this check, assigning a handle to itself would close its own descriptor.
    if (this != &other) {
        reset();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void FileHandle::reset() {
    if (fd_ >= 0)
        ::close(fd_);
    // Back to -1 so that a second reset, or the destructor after it, does not close a number the
    // system may have given to another file.
    fd_ = -1;
}

FileHandle FileHandle::openForReading(const fs::path& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        throw fs::filesystem_error("Could not open the file", path,
                                   std::error_code(errno, std::generic_category()));
    return FileHandle(fd);
}

std::int64_t FileIO::bufferSize(std::int64_t fileSize) {
    return fileSize < largeFileSize ? smallChunkSize : largeChunkSize;
}

bool FileIO::applyNoCache(int fd, std::int64_t fileSize) {
    if (fileSize < noCacheThreshold)
        return false;
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    return true;
}

// The length check matters because posix_fadvise takes a length of 0 to mean everything up to the
// end of the file.
void FileIO::releaseCache(int fd, std::int64_t offset, std::int64_t length) {
    if (length > 0)
        (void)::posix_fadvise(fd, offset, length, POSIX_FADV_DONTNEED);
}

bool FileIO::isOutOfSpace(const std::error_code& error) {
    // ENOSPC and EDQUOT are errno numbers, so the value is compared just for the two categories
    // that carry errno; another category may use the same number differently.
    bool posix =
        error.category() == std::generic_category() || error.category() == std::system_category();
    return posix && (error.value() == ENOSPC || error.value() == EDQUOT);
}

bool FileIO::isOutOfSpace(const std::exception& error) {
    if (const auto* system = dynamic_cast<const std::system_error*>(&error))
        if (isOutOfSpace(system->code()))
            return true;
    // This overload and the exception_ptr one call each other down the chain of nested exceptions
    // until one matches or the nested pointer is null.
    if (const auto* nested = dynamic_cast<const std::nested_exception*>(&error))
        return isOutOfSpace(nested->nested_ptr());
    return false;
}

bool FileIO::isOutOfSpace(const std::exception_ptr& error) {
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& exception) {
        return isOutOfSpace(exception);
    } catch (...) {
        return false;
    }
}

std::optional<std::int64_t> FileIO::availableCapacity(const fs::path& location) {
    fs::path path = location;
    std::error_code error;
    // Climbs to an existing folder: for /data/in/new with just /data present, the volume is
    // measured at /data. Stopping at a single component keeps a relative path from shrinking to an
    // empty one.
    while (!fs::exists(path, error) && std::distance(path.begin(), path.end()) >= 2) {
        auto parent = path.parent_path();
        if (parent == path)
            break;
        path = parent;
    }
    struct statvfs volume {};
    if (::statvfs(path.c_str(), &volume) != 0)
        return std::nullopt;
    // f_bavail leaves out blocks reserved for privileged users; the product saturates rather than
    // overflowing.
    return saturatingMul(static_cast<std::int64_t>(volume.f_bavail),
                         static_cast<std::int64_t>(volume.f_frsize));
}

std::string FileHasher::sha256(const fs::path& file, const CancelProbe& isCancelled) {
    StreamingSHA256 hasher;
    feed(hasher, file, std::nullopt, isCancelled);
    return hasher.finalizeHex();
}

void FileHasher::feed(StreamingSHA256& hasher, const fs::path& file,
                      std::optional<FileByteRange> range, const CancelProbe& isCancelled) {
    auto handle = FileHandle::openForReading(file);
    feed(hasher, handle.fd(), range, isCancelled, file);
}

void FileHasher::feed(StreamingSHA256& hasher, int fd, std::optional<FileByteRange> range,
                      const CancelProbe& isCancelled, const fs::path& file) {
    std::int64_t chunk = FileIO::smallChunkSize;
    bool uncached = false;
    struct stat info {};
    if (::fstat(fd, &info) == 0) {
        // A small file needs no larger buffer than itself and the byte that finds its end: a
        // pre-hash of many small files would otherwise hold a mebibyte per hash under way.
        chunk = std::min<std::int64_t>(FileIO::bufferSize(info.st_size),
                                       std::max<std::int64_t>(info.st_size, 0) + 1);
        uncached = FileIO::applyNoCache(fd, info.st_size);
    }

    // A negative start would otherwise be read from offset 0 under the wrong count.
    std::int64_t position = range ? std::max<std::int64_t>(range->lowerBound, 0) : 0;
    std::int64_t end = range ? range->upperBound : std::numeric_limits<std::int64_t>::max();

    // Read backs of a transfer's early pieces come often and a range at a time: a fresh buffer
    // each time would be faulted in page by page, which costs more than the read.
    chunk = std::max<std::int64_t>(1, std::min(chunk, end - position));
    // The chunk is at least 1 by now: a 10-byte file gives 11, range [4, 8) of it gives 4, and an
    // empty range gives 1 while the loop below does not run.
    const auto pooled = BytePool::share(BytePool::shared().take(static_cast<std::size_t>(chunk)));
    auto* buffer = pooled->data();
    while (position < end) {
        if (isCancelled && isCancelled())
            throw CancelledError();
        auto want = static_cast<std::size_t>(std::min(chunk, end - position));
        // pread may return fewer bytes than asked, so position advances by got rather than want.
        ssize_t got = ::pread(fd, buffer, want, position);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw fs::filesystem_error("Could not read the file", file,
                                       std::error_code(errno, std::generic_category()));
        }
        if (got == 0)
            break;
        hasher.update(ByteView(buffer, static_cast<std::size_t>(got)));
        if (uncached)
            FileIO::releaseCache(fd, position, got);
        position += got;
    }
}

std::string FileQuarantine::value(std::int64_t unixSeconds, std::string_view eventID) {
    // 0x0081: downloaded, not yet opened by the user.
    char time[32];
    // At most sixteen hex digits are written, which fit the 32 bytes. 1700000000 becomes 6553f100,
    // and a negative time is written as 00000000.
    std::snprintf(time, sizeof time, "%08llx",
                  static_cast<unsigned long long>(std::max<std::int64_t>(unixSeconds, 0)));
    std::string result = "0081;";
    result.append(time);
    result.push_back(';');
    result.append(agentName);
    result.push_back(';');
    result.append(eventID);
    return result;
}

static_assert(FileQuarantine::attributeName.starts_with(ExtendedAttributes::localPrefix));

void FileQuarantine::apply(const fs::path& file) {
    auto seconds = static_cast<std::int64_t>(unixSeconds(wallClockNow()));
    auto mark = value(seconds, Uuid::random().toString());
    std::string name(attributeName);
    (void)::lsetxattr(file.c_str(), name.c_str(), mark.data(), mark.size(), 0);
}

std::optional<std::string> readRemainingText(int fd, std::size_t limit) {
    std::string content;
    struct stat status {};
    // The size is just a hint for reserving: a pipe has no file size to give, and a file may grow
    // while it is read.
    if (::fstat(fd, &status) == 0 && status.st_size > 0)
        content.reserve(std::min(static_cast<std::size_t>(status.st_size), limit));
    char buffer[65536];
    while (true) {
        const auto count = ::read(fd, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (count == 0)
            return content;
        content.append(buffer, static_cast<std::size_t>(count));
        // Checked after appending, so content of exactly limit bytes is still returned and one
        // byte more is refused.
        if (content.size() > limit)
            return std::nullopt;
    }
}

std::optional<std::string> readOwnRegularFile(const std::filesystem::path& file,
                                              std::size_t limit) {
    // O_NONBLOCK lets the open of a pipe without a writer return at once, and the checks below run
    // on the descriptor, so they describe the same file that is then read.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid() ||
        static_cast<std::uintmax_t>(status.st_size) > limit) {
        ::close(fd);
        return std::nullopt;
    }
    auto content = readRemainingText(fd, limit);
    ::close(fd);
    return content;
}

int FileIO::renameNoReplace(int fromDir, const char* from, int toDir, const char* to) {
    if (::renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE) == 0)
        return 0;
    // These errors are taken to mean that the no-replace rename is unsupported; others, such as
    // EEXIST, are final and reach the caller through errno.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return -1;
    // A file system without no-replace renames: a hard link fails on a taken name too.
    if (::linkat(fromDir, from, toDir, to, 0) != 0)
        return -1;
    ::unlinkat(fromDir, from, 0);
    return 0;
}

}  // namespace tidewick
