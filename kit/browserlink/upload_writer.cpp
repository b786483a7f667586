/*
 * Saves a batch of uploaded files into one folder, keeping each under a hidden partial name until
 * it is whole. The constructor plans the partial names and chunk counts, and prepare checks space
 * and access before the first byte. write puts pieces into the partial file and completeChunk
 * records whole chunks; the last one makes finish set the date and rename the file to a free name,
 * and discard removes what is unfinished. files_, created_ and handles_ share the client's file ID
 * as key. Nothing here takes a lock, so calls on one writer must come one at a time.
 */
#include "kit/browserlink/upload_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <stdexcept>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "kit/common/encoding.h"
#include "kit/common/random.h"
#include "kit/common/text.h"

namespace tidewick {

namespace fs = std::filesystem;

namespace upload_writer_detail {

std::string_view errorText(BrowserLinkUploadErrorKind kind) {
    switch (kind) {
        case BrowserLinkUploadErrorKind::unknownFile: return "The upload names no file of this batch";
        case BrowserLinkUploadErrorKind::badChunk: return "The chunk does not fit the file";
        case BrowserLinkUploadErrorKind::notEnoughSpace:
            return "There isn't enough space on this computer.";
        case BrowserLinkUploadErrorKind::writeFailed: return "Tidewick couldn't write the file.";
    }
    return "";
}

[[noreturn]] void fail(BrowserLinkUploadErrorKind kind) { throw BrowserLinkUploadError(kind); }

// Besides control characters and the colon this drops Unicode format characters, such as the
// right-to-left override, which are invisible but can change how a name reads.
bool droppedScalar(UChar32 scalar) {
    return scalar <= 0x1F || scalar == ':' || scalar == 0x7F || u_charType(scalar) == U_FORMAT_CHAR;
}

// The leading dot hides the file. At most 1 + 200 + 1 + 8 + 17 = 227 bytes come out with a tag
// from randomTag.
std::string partialName(std::string_view name, std::string_view tag) {
    // 80 characters, and never so many bytes that the name passes the volume's limit.
    std::string head = truncateGraphemes(name, 80);
    head.resize(graphemePrefixBytes(head, 200));
    return "." + head + "." + std::string(tag) + ".tidewick-partial";
}

// Six bytes encode to eight characters, and the URL alphabet has no slash, so the tag can stand in
// a file name.
std::string randomTag() { return base64UrlEncode(secureRandomBytes(6)); }

// The numbered name, its stem shortened when the number would push it past 255 bytes.
std::string candidateName(const std::string& name, int n) {
    std::string candidate = BrowserLinkNaming::numbered(name, n);
    if (candidate.size() <= BrowserLinkNaming::maximumNameBytes)
        return candidate;
    // For a 255-byte name ending in ".txt" and n = 1, the suffix " (1).txt" takes 8 bytes and the
    // stem is cut to at most 247, at a grapheme boundary.
    const std::string extension = BrowserLinkNaming::pathExtension(name);
    const std::string suffix = " (" + std::to_string(n) + ")" + (extension.empty() ? "" : "." + extension);
    // Without this the subtraction below would wrap.
    if (suffix.size() >= BrowserLinkNaming::maximumNameBytes)
        return candidate;
    std::string stem = name.substr(0, name.size() - (extension.empty() ? 0 : extension.size() + 1));
    stem.resize(graphemePrefixBytes(stem, BrowserLinkNaming::maximumNameBytes - suffix.size()));
    return stem + suffix;
}

// A symbolic link counts as taken even when its target is gone. So does a name that can't be
// examined: only ENOENT means free.
bool existsAt(int dir, const std::string& name) {
    struct stat info {};
    return ::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

}  // namespace upload_writer_detail

using namespace upload_writer_detail;

BrowserLinkUploadError::BrowserLinkUploadError(BrowserLinkUploadErrorKind kind)
    : KindError(kind, std::string(errorText(kind))) {}

// The name is cleaned here because the writer later uses spec.name as a path component unchanged.
BrowserLinkIncomingFile BrowserLinkIncomingFile::fromClientID(std::string clientID, std::string_view name,
                                                              std::uint64_t size,
                                                              std::optional<Timestamp> modified) {
    return {std::move(clientID), BrowserLinkNaming::sanitizedFileName(name), size, modified};
}

namespace BrowserLinkNaming {

// "a.tar.gz" gives "gz". A leading dot or a final one starts no extension, so ".profile" and
// "name." give an empty string.
std::string pathExtension(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size())
        return {};
    return std::string(name.substr(dot + 1));
}

// Keeps the last non-empty path component, with backslashes read as separators: "dir\a.txt" gives
// "a.txt" and "dir/" gives "dir". `last` is a view into `path`, which must stay unchanged while it
// is read.
std::string sanitizedFileName(std::string_view raw) {
    std::string path = sanitizeUtf8(raw);
    std::replace(path.begin(), path.end(), '\\', '/');
    std::string_view last;
    for (std::size_t start = 0; start <= path.size();) {
        const auto slash = std::min(path.find('/', start), path.size());
        if (slash > start)
            last = std::string_view(path).substr(start, slash - start);
        start = slash + 1;
    }

    std::string kept;
    kept.reserve(last.size());
    std::int32_t index = 0;
    const auto length = static_cast<std::int32_t>(last.size());
    while (index < length) {
        const std::int32_t begin = index;
        UChar32 scalar;
        U8_NEXT(last.data(), index, length, scalar);
        // U8_NEXT gives a negative value for malformed bytes. Whole sequences are copied, so a
        // character is kept or dropped as one.
        if (scalar >= 0 && !droppedScalar(scalar))
            kept.append(last.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(index - begin)));
    }
    std::string name = trimWhitespaceAndNewlines(kept);
    // Without its leading dots the name can't be hidden, and "." or ".." becomes empty and ends up
    // as "File".
    name.erase(0, name.find_first_not_of('.') == std::string::npos ? name.size() : name.find_first_not_of('.'));
    if (name.empty())
        return "File";
    if (name.size() <= maximumNameBytes)
        return name;
    const std::string extension = pathExtension(name);
    // A short extension survives the cut: with ".txt" the stem gets at most 251 of the 255 bytes.
    // One of 32 bytes or more is cut like the rest of the name.
    if (!extension.empty() && extension.size() < 32) {
        std::string stem = name.substr(0, name.size() - extension.size() - 1);
        stem.resize(graphemePrefixBytes(stem, maximumNameBytes - (extension.size() + 1)));
        return stem + "." + extension;
    }
    name.resize(graphemePrefixBytes(name, maximumNameBytes));
    return name;
}

// The number goes before the extension: "a.txt" with 2 gives "a (2).txt". Below 1 the name is
// unchanged, which makes 0 the first try in finish.
std::string numbered(std::string_view name, int n) {
    if (n < 1)
        return std::string(name);
    const std::string extension = pathExtension(name);
    if (extension.empty())
        return std::string(name) + " (" + std::to_string(n) + ")";
    return std::string(name.substr(0, name.size() - extension.size() - 1)) + " (" + std::to_string(n) +
           ")." + extension;
}

}  // namespace BrowserLinkNaming

BrowserLinkUploadWriter::FileSystem BrowserLinkUploadWriter::FileSystem::standard() {
    FileSystem fileSystem;
    // An unknown capacity gives no value, and prepare then skips the space check instead of
    // refusing the batch.
    fileSystem.freeSpace = [](const fs::path& folder) -> std::optional<std::uint64_t> {
        const auto available = FileIO::availableCapacity(folder);
        if (!available || *available < 0)
            return std::nullopt;
        return static_cast<std::uint64_t>(*available);
    };
    return fileSystem;
}

BrowserLinkUploadWriter::BrowserLinkUploadWriter(fs::path folder, const std::vector<BrowserLinkIncomingFile>& files,
                                                 std::uint64_t chunkSize, FileSystem fileSystem)
    : folder_(std::move(folder)), chunkSize_(chunkSize), fileSystem_(std::move(fileSystem)) {
    // The chunk count below divides by this size.
    if (chunkSize_ == 0 && !files.empty())
        throw std::invalid_argument("an upload chunk size must be above 0");
    for (const auto& spec : files) {
        order_.push_back(spec.clientID);
        FileState state;
        state.spec = spec;
        state.partialURL = folder_ / partialName(spec.name, randomTag());
        // ceil(size / chunkSize), at least 1, without the overflow of size + chunkSize - 1.
        state.chunkCount = std::max<std::uint64_t>(1, spec.size / chunkSize_ + (spec.size % chunkSize_ != 0));
        // When a client ID comes twice, the later entry replaces the earlier one.
        files_.insert_or_assign(spec.clientID, std::move(state));
    }
}

BrowserLinkUploadWriter::FileState* BrowserLinkUploadWriter::find(std::string_view fileID) {
    const auto found = files_.find(fileID);
    return found == files_.end() ? nullptr : &found->second;
}

const BrowserLinkUploadWriter::FileState* BrowserLinkUploadWriter::find(std::string_view fileID) const {
    const auto found = files_.find(fileID);
    return found == files_.end() ? nullptr : &found->second;
}

// Opened once and kept, so names resolved against this descriptor stay in the same directory even
// if its path is renamed.
int BrowserLinkUploadWriter::folderFD() {
    if (!folderHandle_) {
        const int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            fail(BrowserLinkUploadErrorKind::writeFailed);
        folderHandle_ = FileHandle(fd);
    }
    return folderHandle_.fd();
}

void BrowserLinkUploadWriter::prepare() {
    fs::create_directories(folder_);
    std::uint64_t total = 0;
    bool overflow = false;
    // A sum that wrapped could look small enough to fit, so overflow is reported as lack of space.
    for (const auto& [id, state] : files_)
        overflow = overflow || __builtin_add_overflow(total, state.spec.size, &total);
    if (overflow)
        fail(BrowserLinkUploadErrorKind::notEnoughSpace);
    if (fileSystem_.freeSpace) {
        if (const auto free = fileSystem_.freeSpace(folder_); free && *free < total)
            fail(BrowserLinkUploadErrorKind::notEnoughSpace);
    }
    // Partial files come with each file's first piece, not here: an announcement of thousands
    // of files costs no directory entries until their bytes arrive. A folder that can't take a
    // new file still fails the batch before its first byte.
    folderFD();
    // Making an entry in a folder needs both write and search permission, tested for the effective
    // user.
    if (::faccessat(AT_FDCWD, folder_.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        fail(BrowserLinkUploadErrorKind::writeFailed);
}

int BrowserLinkUploadWriter::createPartial(const std::string& fileID, FileState& state) {
    // A name that is somehow taken gets a fresh tag; nothing in the folder is replaced.
    const int dir = folderFD();
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        if (attempt > 0)
            state.partialURL = folder_ / partialName(state.spec.name, randomTag());
        // O_EXCL makes the call fail on a taken name instead of opening that file. Only EEXIST
        // leads to another tag; other errors end the loop. The caller owns the returned
        // descriptor.
        fd = ::openat(dir, state.partialURL.filename().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      0644);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        fail(BrowserLinkUploadErrorKind::writeFailed);
    // Recorded only once the file exists, so discard doesn't unlink a name this writer failed to
    // create.
    created_.insert(fileID);
    FileQuarantine::apply(state.partialURL);
    return fd;
}

std::optional<std::uint64_t> BrowserLinkUploadWriter::expectedLength(std::string_view fileID,
                                                                     std::int64_t index) const {
    const FileState* state = find(fileID);
    if (state == nullptr || index < 0 || static_cast<std::uint64_t>(index) >= state->chunkCount)
        return std::nullopt;
    // index < chunkCount, so index * chunkSize stays below the size: no overflow.
    const std::uint64_t start = std::min(state->spec.size, static_cast<std::uint64_t>(index) * chunkSize_);
    // With size 10 and chunks of 4, index 2 starts at 8 and holds 2 bytes. An empty file has one
    // chunk of length 0.
    return std::min(chunkSize_, state->spec.size - start);
}

bool BrowserLinkUploadWriter::isFinished(std::string_view fileID) const {
    const FileState* state = find(fileID);
    return state != nullptr && state->finalURL.has_value();
}

int BrowserLinkUploadWriter::handleFor(const std::string& fileID, FileState& state) {
    auto found = handles_.find(fileID);
    if (found == handles_.end()) {
        // At the limit the least recently used handle goes first: of last uses 3, 5 and 4, the one
        // with 3. Its file is reopened by name when its next piece comes.
        if (handles_.size() >= maximumOpenHandles) {
            const auto oldest = std::min_element(handles_.begin(), handles_.end(), [](const auto& a, const auto& b) {
                return a.second.lastUse < b.second.lastUse;
            });
            handles_.erase(oldest);
        }
        // A partial file made before is only reopened: one removed meanwhile is not made again.
        const int fd = created_.contains(fileID)
                           ? ::openat(folderFD(), state.partialURL.filename().c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC)
                           : createPartial(fileID, state);
        if (fd < 0)
            fail(BrowserLinkUploadErrorKind::writeFailed);
        found = handles_.emplace(fileID, OpenHandle{FileHandle(fd), 0}).first;
    }
    found->second.lastUse = ++useCounter_;
    return found->second.file.fd();
}

// A piece lands at index * chunkSize + offset: with chunks of 4, index 2 and offset 1 give byte 9.
// The checks cover overflow and off_t only, so the caller must already have matched the piece to
// expectedLength.
void BrowserLinkUploadWriter::write(ByteView bytes, std::string_view fileID, std::int64_t index,
                                    std::uint64_t offset) {
    FileState* state = find(fileID);
    if (state == nullptr || state->finalURL)
        fail(BrowserLinkUploadErrorKind::unknownFile);
    std::uint64_t position = 0;
    if (index < 0 || __builtin_mul_overflow(static_cast<std::uint64_t>(index), chunkSize_, &position) ||
        __builtin_add_overflow(position, offset, &position) ||
        position > static_cast<std::uint64_t>(INT64_MAX) - bytes.size())
        fail(BrowserLinkUploadErrorKind::writeFailed);
    const int fd = handleFor(state->spec.clientID, *state);
    std::size_t done = 0;
    while (done < bytes.size()) {
        // pwrite takes its own position, so pieces may come in any order and a reopened handle
        // needs no seek. It may write less than asked, hence the loop.
        const ssize_t wrote = ::pwrite(fd, bytes.data() + done, bytes.size() - done,
                                       static_cast<off_t>(position + done));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            fail(BrowserLinkUploadErrorKind::writeFailed);
        done += static_cast<std::size_t>(wrote);
    }
}

// The caller must have written the whole chunk first; this only records it.
std::optional<fs::path> BrowserLinkUploadWriter::completeChunk(std::string_view fileID, std::int64_t index) {
    FileState* state = find(fileID);
    if (state == nullptr)
        fail(BrowserLinkUploadErrorKind::unknownFile);
    // A repeated call after the file is finished returns the same path, whatever the index.
    if (state->finalURL)
        return state->finalURL;
    const auto length = expectedLength(fileID, index);
    if (!length)
        fail(BrowserLinkUploadErrorKind::badChunk);
    // The set counts a repeated chunk once. If finish throws, the chunks stay recorded, so calling
    // again with a valid index retries it.
    if (state->received.insert(index).second)
        state->bytesWritten += *length;
    if (state->received.size() < state->chunkCount)
        return std::nullopt;
    // Releases the write handle before the file gets its final name.
    handles_.erase(state->spec.clientID);
    state->finalURL = finish(*state);
    return state->finalURL;
}

fs::path BrowserLinkUploadWriter::finish(FileState& state) {
    const int dir = folderFD();
    if (!created_.contains(state.spec.clientID))
        ::close(createPartial(state.spec.clientID, state));  // an empty file: no piece made it
    // Read after createPartial, which may have changed the tag.
    const std::string partial = state.partialURL.filename().string();
    // The page's date is checked before it becomes a time_t: far outside that range (or not a
    // number) it is dropped, and the file keeps the time it was written.
    if (const double seconds = state.spec.modified ? unixSeconds(*state.spec.modified) : NAN;
        std::isfinite(seconds) && std::abs(seconds) < 1e15) {
        timespec times[2];
        // Leaves the access time as it is.
        times[0].tv_nsec = UTIME_OMIT;
        times[0].tv_sec = 0;
        // floor keeps the nanoseconds from going negative before 1970: -1.25 becomes -2 seconds
        // and 750,000,000 ns.
        const double whole = std::floor(seconds);
        times[1].tv_sec = static_cast<time_t>(whole);
        times[1].tv_nsec = static_cast<long>((seconds - whole) * 1e9);
        ::utimensat(dir, partial.c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
    for (int n = 0; n <= maximumNameNumber; ++n) {
        const std::string candidate = candidateName(state.spec.name, n);
        // This check only saves a try. The name can be taken before the rename, which is why the
        // rename itself must refuse to replace.
        if (existsAt(dir, candidate))
            continue;
        if (fileSystem_.beforeMove)
            fileSystem_.beforeMove(folder_ / candidate);
        if (FileIO::renameNoReplace(dir, partial.c_str(), dir, candidate.c_str()) == 0) {
            FileQuarantine::apply(folder_ / candidate);
            return folder_ / candidate;
        }
        // errno is tested first because existsAt may change it. If the name has appeared
        // meanwhile, the next number is tried; otherwise the failure is real.
        if (errno != EEXIST && !existsAt(dir, candidate))
            fail(BrowserLinkUploadErrorKind::writeFailed);
    }
    fail(BrowserLinkUploadErrorKind::writeFailed);
}

// Adds up the lengths of completed chunks, so pieces of a chunk still in progress don't count.
std::uint64_t BrowserLinkUploadWriter::totalBytesWritten() const {
    std::uint64_t total = 0;
    for (const auto& [id, state] : files_)
        total += state.bytesWritten;
    return total;
}

// Follows order_, so paths come in the order the files were announced.
std::vector<fs::path> BrowserLinkUploadWriter::savedURLs() const {
    std::vector<fs::path> saved;
    for (const auto& id : order_) {
        if (const FileState* state = find(id); state != nullptr && state->finalURL)
            saved.push_back(*state->finalURL);
    }
    return saved;
}

// Finished files stay. Partial files are unlinked but remain in created_, so a later write to one
// fails instead of making it again.
void BrowserLinkUploadWriter::discard() {
    handles_.clear();
    for (const auto& [id, state] : files_) {
        if (state.finalURL || !created_.contains(id))
            continue;
        if (folderHandle_)
            ::unlinkat(folderHandle_.fd(), state.partialURL.filename().c_str(), 0);
        else
            ::unlink(state.partialURL.c_str());
    }
}

}  // namespace tidewick
