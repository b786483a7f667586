/*
 * Turns payload chunks into files on disk. The constructor opens the receive folder once and keeps
 * one entry per payload ID. write() checks a chunk against its entry, gets a descriptor from
 * descriptor(), which creates, reuses or reopens the temporary file, and calls finishFile() on the
 * last chunk. An entry's identity and written size tie these steps together: isOurs() compares
 * them with what the temporary name holds now, before finishFile() renames it or
 * removePartialFiles() deletes it. The name helpers clean an offered name, cut it to a length the
 * folder can take and number it when it is taken.
 */
#include "kit/quickshare/file_receiver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

// Keeps the ID as a number beside the text, for payloadID() and for equality; the other factories
// leave it 0.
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
    // No dot, a leading dot or a trailing dot means no extension: ".profile" and "notes." give "",
    // while "a.tar.gz" gives "gz".
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size())
        return {};
    return std::string(name.substr(dot + 1));
}

std::string sanitizedFileName(std::string_view offered) {
    std::string last;
    std::string piece;
    for (const char c : offered) {
        if (c == '/' || c == '\\') {
            // Only a non-empty piece replaces the last one, so trailing or doubled separators lose
            // nothing: "a/b//" gives "b". Both slash kinds split, whichever system the sender
            // runs.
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
    // Leading dots go after the trimming, so " .bashrc" becomes "bashrc" and not a hidden file. A
    // name of dots only, such as "..", becomes empty and then "File", so it can't point at a
    // parent folder.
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
    // An extension longer than 16 bytes is treated as part of the stem and may be cut with it. A
    // 300-byte name ending in ".jpeg" keeps those 5 bytes and at most 250 bytes of stem.
    if (!ext.empty() && ext.size() <= maxKeptExtensionBytes)
        suffix = "." + ext;
    const std::string_view stem = name.substr(0, name.size() - suffix.size());
    const std::size_t room = maxBytes > suffix.size() ? maxBytes - suffix.size() : 0;
    return utf8Prefix(stem, room) + suffix;
}

// "photo.jpg" with index 2 splits into "photo" and the tail " (2).jpg". Index 0 returns the name
// uncut, so the caller must pass one that already fits, as sanitizedFileName() gives.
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
    // The smaller limit wins. The tail " (2).jpg" has 8 bytes and leaves room for 247, so 240
    // applies; with a 100-byte extension the tail has 105 bytes and the stem gets 150.
    return truncatedFileName(stem, std::min<std::size_t>(240, room)) + tail;
}

// Finds a free name but does not reserve it: another writer can take it before the caller creates
// the file. finishFile() therefore runs its own loop with a rename that refuses to replace.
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

// An inode number is unique only within its file system, so the device number belongs to the
// identity.
std::pair<dev_t, ino_t> qsIdentity(const struct stat& info) {
    return {info.st_dev, info.st_ino};
}

// A closed file's name still holds it: its inode, and the bytes we wrote, since a freed inode
// number may come back for someone else's file.
bool qsMatches(const struct stat& info, const QSFileReceiver::Entry& entry) {
    return qsIdentity(info) == entry.identity && info.st_size == entry.written;
}

QSReceiveError qsCantCreate(const std::string& name, const fs::path& directory) {
    return QSReceiveError::io("Can't create \u201C" + name + "\u201D in " + directory.string() +
                              ".");
}

QSReceiveError qsReplaced(const std::string& name) {
    return QSReceiveError::io("The file \u201C" + name +
                              "\u201D was replaced while it was received.");
}

}  // namespace

// Prepares the folder and the entries but creates no file. A throw here means that nothing can be
// received, so the caller can still refuse the offer.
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
    for (const auto& file : files) {
        // A repeated payload ID would make two offered files one: keep the first.
        if (entries_.contains(file.payloadID))
            continue;
        Entry entry;
        entry.offeredName = QSFileNames::sanitizedFileName(file.name);
        // A negative announced size counts as 0, which keeps the size arithmetic in write() from
        // going below zero. Such an entry accepts only empty chunks.
        entry.expectedSize = std::max<std::int64_t>(file.size, 0);
        entries_.emplace(file.payloadID, std::move(entry));
        order_.push_back(file.payloadID);
    }
    // A folder that takes no new file fails the answer, before the phone sends a byte.
    if (!order_.empty() && ::faccessat(directoryHandle_.fd(), ".", W_OK | X_OK, AT_EACCESS) != 0)
        throw qsCantCreate(entries_.at(order_.front()).offeredName, directory_);
}

// Deletes no unfinished file; the owner calls removePartialFiles() first when the temporary files
// must go.
QSFileReceiver::~QSFileReceiver() = default;

std::size_t QSFileReceiver::openFileCount() const {
    return static_cast<std::size_t>(
        std::count_if(entries_.begin(), entries_.end(),
                      [](const auto& item) { return bool(item.second.handle); }));
}

// Returns a descriptor that belongs to the entry; it stays valid only until the entry's handle is
// closed, which a later call for another payload may do.
int QSFileReceiver::descriptor(Entry& entry) {
    entry.lastUse = ++useCounter_;
    if (entry.handle)
        return entry.handle.fd();
    // The entry itself has no open handle at this point, so it can't be picked for closing. The
    // counter gives every use its own number, so the lowest lastUse is the file left alone
    // longest, and at 16 open files one is always found.
    if (openFileCount() >= maxOpenFiles) {
        Entry* oldest = nullptr;
        for (auto& [id, other] : entries_) {
            if (other.handle && (oldest == nullptr || other.lastUse < oldest->lastUse))
                oldest = &other;
        }
        oldest->handle.reset();
    }
    // No identity means that the file was never created; an entry with one was only closed to make
    // room and must be reopened, not made anew.
    if (!entry.identity) {
        create(entry);
        return entry.handle.fd();
    }
    int fd;
    do {
        // Without O_CREAT a temporary file that has vanished is an error instead of a new, empty
        // file with its first chunks missing. O_NOFOLLOW refuses a symbolic link put in its place.
        fd = ::openat(directoryHandle_.fd(), entry.temporaryName.c_str(),
                      O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        throw ReceiveError::io(qsErrnoText(errno));
    // The handle owns the descriptor before the check, so a mismatch closes it on the throw.
    FileHandle reopened(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !qsMatches(info, entry))
        throw qsReplaced(entry.offeredName);
    entry.handle = std::move(reopened);
    return fd;
}

void QSFileReceiver::create(Entry& entry) {
    // A hidden temporary name: nothing is ever visible under its final name while incomplete.
    int fd = -1;
    // O_EXCL makes an existing name fail with EEXIST, and only that leads to another random name,
    // up to 8 tries. Other errors, such as a full disk, would come back for a new name too and end
    // the loop at once.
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
        throw qsCantCreate(entry.offeredName, directory_);
    entry.handle = FileHandle(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        // Saved first, because the cleanup calls below can overwrite errno.
        const int error = errno;
        (void)::unlinkat(directoryHandle_.fd(), entry.temporaryName.c_str(), 0);
        entry.handle.reset();
        throw ReceiveError::io(qsErrnoText(error));
    }
    // Set only once the file exists and its inode is known; from here on descriptor() reopens this
    // file instead of creating another.
    entry.identity = qsIdentity(info);
    entry.url = directory_ / entry.temporaryName;
    FileQuarantine::apply(entry.url);
}

// Chunks of one file must come in order without gaps, while chunks of different files may
// alternate. A refused chunk throws before any byte of it is written.
std::int64_t QSFileReceiver::write(std::int64_t payloadID, std::int32_t flags, std::int64_t offset,
                                   ByteView body, std::optional<std::int64_t> lastModifiedMillis) {
    const auto found = entries_.find(payloadID);
    if (found == entries_.end())
        throw ReceiveError::unknownPayload(payloadID);
    Entry& entry = found->second;
    // Checked before the offset, so a late or repeated chunk of a finished file is ignored and not
    // reported as out of order.
    if (entry.done)
        return 0;
    if (offset != entry.written)
        throw ReceiveError::outOfOrderChunk();
    const auto length = static_cast<std::int64_t>(body.size());
    // The offset equals the written size here and so lies between 0 and the expected size;
    // subtracting can't overflow, where offset + length could. With 900 of 1000 bytes written, 100
    // more pass and 101 throw.
    if (length > entry.expectedSize - offset)
        throw ReceiveError::tooLarge();
    // Also reached for an empty body, so a file of 0 bytes is still created and can be finished.
    const int fd = descriptor(entry);
    std::size_t at = 0;
    while (at < body.size()) {
        // Writes at an absolute position, because a reopened descriptor starts at 0 again. A short
        // write moves `at` forward and the loop sends the rest.
        const ssize_t count = ::pwrite(fd, body.data() + at, body.size() - at,
                                       static_cast<off_t>(offset) + static_cast<off_t>(at));
        if (count < 0) {
            if (errno == EINTR)
                continue;
            throw ReceiveError::io(qsErrnoText(errno));
        }
        at += static_cast<std::size_t>(count);
    }
    // Advances only after the whole body is on disk; qsMatches() expects the file's size to equal
    // this number when the file is reopened.
    entry.written = offset + length;
    if ((flags & 1) != 0) {
        // A file cut short is not a received file.
        if (entry.written != entry.expectedSize)
            throw ReceiveError::incomplete();
        finishFile(entry, lastModifiedMillis);
    }
    return length;
}

// Tells whether the temporary name still leads to the file we created. With an open handle the
// inode is enough, since it can't be reused while we hold it; once closed, the size must match
// too. A missing file gives false, and a link is examined itself, not followed.
bool QSFileReceiver::isOurs(const Entry& entry) const {
    struct stat named {};
    if (!entry.identity || ::fstatat(directoryHandle_.fd(), entry.temporaryName.c_str(), &named,
                                     AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    struct stat held {};
    if (entry.handle)
        return ::fstat(entry.handle.fd(), &held) == 0 && qsIdentity(held) == qsIdentity(named);
    return qsMatches(named, entry);
}

// Expects an open handle and a complete file. The time is set after the last write, which would
// otherwise change it again, and ownership is checked while the handle still pins the inode.
void QSFileReceiver::finishFile(Entry& entry, std::optional<std::int64_t> lastModifiedMillis) {
    const int fd = entry.handle.fd();
    if (lastModifiedMillis && *lastModifiedMillis > 0) {
        const std::int64_t millis = *lastModifiedMillis;
        struct timespec times[2];
        // Leaves the access time as it is. For the modification time, 1700000000123 ms splits into
        // 1700000000 s and 123000000 ns; a failure to set it does not fail the transfer.
        times[0].tv_sec = 0;
        times[0].tv_nsec = UTIME_OMIT;
        times[1].tv_sec = static_cast<time_t>(millis / 1000);
        times[1].tv_nsec = static_cast<long>((millis % 1000) * 1'000'000);
        (void)::futimens(fd, times);
    }
    if (!isOurs(entry))
        throw qsReplaced(entry.offeredName);
    // Closed before the move, so nothing is written under the final name.
    entry.handle.reset();
    // The first free name of the unique-name rule; a name taken by another writer meanwhile is
    // never replaced, the next one is tried.
    std::string placed;
    for (int index = 0; placed.empty(); ++index) {
        const std::string name = QSFileNames::candidate(entry.offeredName, index);
        if (ReceivePathPlanner::itemExists(directory_ / name))
            continue;
        // RENAME_NOREPLACE checks and moves in one step, closing the gap after itemExists(). If
        // "photo.jpg" appears in between, the call fails with EEXIST and the loop goes on to
        // "photo (1).jpg".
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

// True when there are no entries, so an offer of texts alone never waits for files.
bool QSFileReceiver::allDone() const {
    for (const auto& [id, entry] : entries_) {
        if (!entry.done)
            return false;
    }
    return true;
}

// Follows order_, the order of the offer, because entries_ is sorted by payload ID. An entry that
// no chunk has reached has an empty path and is left out.
std::vector<fs::path> QSFileReceiver::savedFileURLs() const {
    std::vector<fs::path> urls;
    for (const auto id : order_) {
        const auto found = entries_.find(id);
        if (found != entries_.end() && !found->second.url.empty())
            urls.push_back(found->second.url);
    }
    return urls;
}

// The check comes before the handle is closed, while an open file can still be told by its inode
// alone. A file that someone else put under the name stays.
void QSFileReceiver::deleteIfOurs(Entry& entry) {
    if (isOurs(entry))
        (void)::unlinkat(directoryHandle_.fd(), entry.temporaryName.c_str(), 0);
    entry.handle.reset();
}

// Keeps finished files and forgets the others, so holds() turns false for them and a later chunk
// counts as unknown. Only done entries remain, so allDone() is true afterwards and no longer says
// that the whole offer arrived.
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

}  // namespace tidewick
