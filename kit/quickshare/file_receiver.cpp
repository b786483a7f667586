#include "kit/quickshare/file_receiver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "kit/common/encoding.h"
#include "kit/common/random.h"
#include "kit/common/text.h"
#include "kit/quickshare/endpoint_info.h"
#include "kit/receive/receive_path_planner.h"

namespace fs = std::filesystem;

namespace tidewick {

QSReceiveError QSReceiveError::unknownPayload(std::int64_t payloadID) {
    return {QSReceiveErrorKind::unknownPayload, "Unknown payload " + std::to_string(payloadID), payloadID};
}
QSReceiveError QSReceiveError::io(std::string text) { return {QSReceiveErrorKind::io, std::move(text)}; }
QSReceiveError QSReceiveError::outOfOrderChunk() {
    return {QSReceiveErrorKind::outOfOrderChunk, "Chunk out of order"};
}
QSReceiveError QSReceiveError::tooLarge() { return {QSReceiveErrorKind::tooLarge, "Chunk past the file's size"}; }
QSReceiveError QSReceiveError::incomplete() {
    return {QSReceiveErrorKind::incomplete, "File ended before its announced size"};
}

namespace QSFileNames {

std::string pathExtension(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size())
        return {};
    return std::string(name.substr(dot + 1));
}

std::string sanitizedFileName(std::string_view offered) {
    std::string last;
    std::string piece;
    for (const char c : offered) {
        if (c == '/' || c == '\\') {
            if (!piece.empty())
                last = std::move(piece);
            piece.clear();
        } else {
            piece.push_back(c);
        }
    }
    if (!piece.empty())
        last = std::move(piece);
    std::string name = removingControlCharacters(last, AlsoRemoved::bidiControls);
    for (char& c : name) {
        if (c == ':')
            c = '-';
    }
    name = trimWhitespaceAndNewlines(name);
    const auto firstKept = name.find_first_not_of('.');
    name = firstKept == std::string::npos ? std::string() : name.substr(firstKept);
    if (name.empty())
        name = "File";
    return truncatedFileName(name, maxNameBytes);
}

std::string truncatedFileName(std::string_view name, std::size_t maxBytes) {
    if (name.size() <= maxBytes)
        return std::string(name);
    const std::string ext = pathExtension(name);
    std::string suffix;
    if (!ext.empty() && ext.size() <= maxKeptExtensionBytes)
        suffix = "." + ext;
    const std::string_view stem = name.substr(0, name.size() - suffix.size());
    const std::size_t room = maxBytes > suffix.size() ? maxBytes - suffix.size() : 0;
    return utf8Prefix(stem, room) + suffix;
}

std::string candidate(std::string_view name, int index) {
    if (index == 0)
        return std::string(name);
    const std::string ext = pathExtension(name);
    const std::string_view stem = ext.empty() ? name : name.substr(0, name.size() - ext.size() - 1);
    std::string tail = " (" + std::to_string(index) + ")";
    if (!ext.empty())
        tail += "." + ext;
    // The numbered name must still fit in one name, whatever the extension's length.
    const std::size_t room = maxNameBytes > tail.size() ? maxNameBytes - tail.size() : 0;
    return truncatedFileName(stem, std::min<std::size_t>(240, room)) + tail;
}

fs::path uniqueURL(std::string_view name, const fs::path& directory) {
    for (int index = 0;; ++index) {
        fs::path url = directory / candidate(name, index);
        if (!ReceivePathPlanner::itemExists(url))
            return url;
    }
}

}  // namespace QSFileNames

namespace {

std::string qsErrnoText(int error) { return std::system_category().message(error); }

bool qsSameFile(int directoryFD, const std::string& name, int fd) {
    struct stat held {};
    struct stat named {};
    return ::fstat(fd, &held) == 0 &&
           ::fstatat(directoryFD, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace

QSFileReceiver::QSFileReceiver(const std::vector<QSFileMetadata>& files, const fs::path& directory)
    : directory_(directory) {
    std::error_code error;
    fs::create_directories(directory, error);
    if (error)
        throw ReceiveError::io(error.message());
    int fd;
    do {
        fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        throw ReceiveError::io(qsErrnoText(errno));
    directoryHandle_ = FileHandle(fd);
    try {
        for (const auto& file : files)
            create(file);
    } catch (const ReceiveError&) {
        discardAll();
        throw;
    } catch (const std::exception& other) {
        discardAll();
        throw ReceiveError::io(other.what());
    }
}

QSFileReceiver::~QSFileReceiver() = default;

void QSFileReceiver::create(const QSFileMetadata& file) {
    Entry entry;
    entry.offeredName = QSFileNames::sanitizedFileName(file.name);
    entry.expectedSize = std::max<std::int64_t>(file.size, 0);
    // A hidden temporary name: nothing is ever visible under its final name while incomplete.
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        entry.temporaryName = std::string(QSFileNames::temporaryPrefix) +
                              hexString(secureRandomBytes(8)) + std::string(QSFileNames::temporarySuffix);
        do {
            fd = ::openat(directoryHandle_.fd(), entry.temporaryName.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        throw ReceiveError::io("Can't create \u201C" + entry.offeredName + "\u201D in " +
                               directory_.string() + ".");
    entry.handle = FileHandle(fd);
    entry.url = directory_ / entry.temporaryName;
    FileQuarantine::apply(entry.url);
    const std::int64_t id = file.payloadID;
    if (entries_.contains(id)) {
        // A repeated payload ID would make two offered files one: keep the first.
        deleteIfOurs(entry);
        return;
    }
    entries_.emplace(id, std::move(entry));
    order_.push_back(id);
}

std::int64_t QSFileReceiver::write(std::int64_t payloadID, std::int32_t flags, std::int64_t offset,
                                   ByteView body, std::optional<std::int64_t> lastModifiedMillis) {
    const auto found = entries_.find(payloadID);
    if (found == entries_.end())
        throw ReceiveError::unknownPayload(payloadID);
    Entry& entry = found->second;
    if (entry.done)
        return 0;
    if (offset != entry.written)
        throw ReceiveError::outOfOrderChunk();
    const auto length = static_cast<std::int64_t>(body.size());
    if (length > entry.expectedSize - offset)
        throw ReceiveError::tooLarge();
    std::size_t at = 0;
    while (at < body.size()) {
        const ssize_t count = ::write(entry.handle.fd(), body.data() + at, body.size() - at);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            throw ReceiveError::io(qsErrnoText(errno));
        }
        at += static_cast<std::size_t>(count);
    }
    entry.written = offset + length;
    if ((flags & 1) != 0) {
        // A file cut short is not a received file.
        if (entry.written != entry.expectedSize)
            throw ReceiveError::incomplete();
        finishFile(entry, lastModifiedMillis);
    }
    return length;
}

void QSFileReceiver::finishFile(Entry& entry, std::optional<std::int64_t> lastModifiedMillis) {
    const int fd = entry.handle.fd();
    if (lastModifiedMillis && *lastModifiedMillis > 0) {
        const std::int64_t millis = *lastModifiedMillis;
        struct timespec times[2];
        times[0].tv_sec = 0;
        times[0].tv_nsec = UTIME_OMIT;
        times[1].tv_sec = static_cast<time_t>(millis / 1000);
        times[1].tv_nsec = static_cast<long>((millis % 1000) * 1'000'000);
        (void)::futimens(fd, times);
    }
    if (!qsSameFile(directoryHandle_.fd(), entry.temporaryName, fd))
        throw ReceiveError::io("The file \u201C" + entry.offeredName + "\u201D was replaced while it was received.");
    // Closed before the move, so nothing is written under the final name.
    entry.handle.reset();
    // The first free name of the unique-name rule; a name taken by another writer meanwhile is
    // never replaced, the next one is tried.
    std::string placed;
    for (int index = 0; placed.empty(); ++index) {
        const std::string name = QSFileNames::candidate(entry.offeredName, index);
        if (ReceivePathPlanner::itemExists(directory_ / name))
            continue;
        if (::renameat2(directoryHandle_.fd(), entry.temporaryName.c_str(), directoryHandle_.fd(),
                        name.c_str(), RENAME_NOREPLACE) == 0) {
            placed = name;
        } else if (errno != EEXIST) {
            const int error = errno;
            (void)::unlinkat(directoryHandle_.fd(), entry.temporaryName.c_str(), 0);
            throw ReceiveError::io(qsErrnoText(error));
        }
    }
    entry.done = true;
    entry.url = directory_ / placed;
    FileQuarantine::apply(entry.url);
}

int QSFileReceiver::completedCount() const {
    int count = 0;
    for (const auto& [id, entry] : entries_)
        count += entry.done ? 1 : 0;
    return count;
}

bool QSFileReceiver::allDone() const {
    for (const auto& [id, entry] : entries_) {
        if (!entry.done)
            return false;
    }
    return true;
}

std::vector<fs::path> QSFileReceiver::savedFileURLs() const {
    std::vector<fs::path> urls;
    for (const auto id : order_) {
        const auto found = entries_.find(id);
        if (found != entries_.end())
            urls.push_back(found->second.url);
    }
    return urls;
}

void QSFileReceiver::deleteIfOurs(Entry& entry) {
    if (entry.handle && qsSameFile(directoryHandle_.fd(), entry.temporaryName, entry.handle.fd()))
        (void)::unlinkat(directoryHandle_.fd(), entry.temporaryName.c_str(), 0);
    entry.handle.reset();
}

void QSFileReceiver::removePartialFiles() {
    std::vector<std::int64_t> kept;
    for (const auto id : order_) {
        const auto found = entries_.find(id);
        if (found == entries_.end())
            continue;
        if (found->second.done) {
            kept.push_back(id);
            continue;
        }
        deleteIfOurs(found->second);
        entries_.erase(found);
    }
    order_ = std::move(kept);
}

void QSFileReceiver::discardAll() {
    for (auto& [id, entry] : entries_)
        deleteIfOurs(entry);
    entries_.clear();
    order_.clear();
}

}  // namespace tidewick
