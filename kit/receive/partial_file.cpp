/*
 * Keeps one incoming file on disk as a hidden pair in its save folder, a data file and a JSON
 * sidecar listing the byte ranges that have arrived, so that a broken transfer can go on later.
 * open() takes up a matching pair or starts a new one; write() stores bytes at their offsets,
 * records the range and feeds the running hash; moveIntoPlace() records the final name and then
 * renames the data file to it. The sidecar left behind lets savedCopy() recognise a file saved
 * earlier. Sweeps remove what has aged out or was abandoned. lock_ guards the ranges, counts and
 * sidecar, writing_ the data writes.
 */
#include "kit/receive/partial_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "kit/common/ascii.h"
#include "kit/common/checked.h"
#include "kit/common/encoding.h"
#include "kit/common/random.h"
#include "kit/receive/receive_path_planner.h"

namespace tidewick {
namespace fs = std::filesystem;

namespace {

// Far above any real sidecar; a bigger file is not ours.
constexpr std::size_t kMaxSidecarBytes = 16 * 1024 * 1024;

// The default argument takes errno as the call is made. Callers that found the fault without a
// failed system call pass a code of their own, such as EINVAL for something that is not a regular
// file.
[[noreturn]] void throwErrno(const char* what, const fs::path& path, int error = errno) {
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// O_NOFOLLOW makes the open fail when `name` itself is a link, so a link planted in the save
// folder cannot redirect a read or a write. On failure it gives -1 and leaves errno for the caller
// to report.
int openAt(int dir, const std::string& name, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::openat(dir, name.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool isRegular(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

// Unlike openAt() this follows links, so the save folder may itself be one. Later steps name files
// relative to this descriptor and stay in the same folder even if its path is renamed meanwhile.
FileHandle openFolder(const fs::path& folder) {
    int fd;
    do {
        fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return FileHandle(fd);
}

// Gives nothing for a file that is missing, a link, not regular, unreadable or too big, so callers
// treat all of these as having no sidecar.
std::optional<Bytes> readWhole(int dir, const std::string& name) {
    FileHandle handle(openAt(dir, name, O_RDONLY));
    if (!handle || !isRegular(handle.fd()))
        return std::nullopt;
    Bytes bytes;
    std::uint8_t buffer[65536];
    for (;;) {
        ssize_t got = ::read(handle.fd(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (got == 0)
            return bytes;
        bytes.insert(bytes.end(), buffer, buffer + got);
        // Checked after each piece, so memory goes at most one 64 KiB buffer past the limit. A
        // file of exactly the limit still passes.
        if (bytes.size() > kMaxSidecarBytes)
            return std::nullopt;
    }
}

std::optional<PartialFile::Sidecar> readSidecar(int dir, const std::string& name) {
    auto bytes = readWhole(dir, name);
    if (!bytes)
        return std::nullopt;
    // Broken JSON or a missing required member counts as no sidecar: the transfer then starts over
    // instead of failing at the same file each time.
    try {
        return decodeJson<PartialFile::Sidecar>(
            std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    } catch (...) {
        return std::nullopt;
    }
}

// The size of a regular data file, -1 when it is missing or anything else (a link included).
std::int64_t dataFileSize(int dir, const std::string& name) {
    struct stat info {};
    if (::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
        return -1;
    return static_cast<std::int64_t>(info.st_size);
}

// The names in `dir`; empty when it cannot be listed.
std::vector<std::string> namesIn(int dir) {
    std::vector<std::string> names;
    // closedir() closes the descriptor its stream was made from, so the stream gets a duplicate
    // and the caller's stays open. The two share one read position: a second listing through the
    // same `dir` would go on where this one ended, which is why the callers open the folder afresh
    // for each listing.
    int listing = ::dup(dir);
    DIR* stream = listing < 0 ? nullptr : ::fdopendir(listing);
    if (!stream) {
        if (listing >= 0)
            ::close(listing);
        return names;
    }
    while (dirent* entry = ::readdir(stream))
        names.emplace_back(entry->d_name);
    ::closedir(stream);
    return names;
}

// A little before this process began: a sidecar's temporary file older than that belongs to a
// process that ended between writing it and renaming it into place. The margin is for file
// clocks behind ours (the kernel stamps files from a coarse tick; a file server from its own
// clock), so a temporary this process has only just made never looks older than the process.
const auto processStart = std::chrono::system_clock::now() - std::chrono::seconds(2);

// The temporary of `writeAtomically` for a sidecar (sidecars' names begin with a dot).
bool isSidecarTemporary(std::string_view name) {
    return name.starts_with(".") && ReceivePathPlanner::isSidecarTemporaryName(name);
}

// Whether `name` in `dir` was last written before this process began.
bool writtenBeforeThisProcess(int dir, const std::string& name) {
    struct stat info {};
    if (::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
        return false;
    // The file's time and system_clock both count from the Unix epoch, so the seconds and
    // nanoseconds convert directly into a time point.
    const auto written = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(info.st_mtim.tv_sec) +
            std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
    return written < processStart;
}

// Replaces `name` in `dir` with `bytes`: a fresh owner-only file renamed over it, so readers
// see the old sidecar or the new one, and a link planted under the name is replaced, never
// followed.
bool writeAtomically(int dir, const std::string& name, ByteView bytes) {
    // The temporary is made in the same folder because a rename replaces its target in one step
    // only within a file system. Its name begins with the sidecar's own name and a dot, which is
    // how removeRecord() finds leftovers, and the random part with O_EXCL keeps two writers from
    // sharing one.
    const std::string temporary = name + "." + hexString(secureRandomBytes(6)) + ".tmp";
    FileHandle handle(openAt(dir, temporary, O_WRONLY | O_CREAT | O_EXCL, 0600));
    if (!handle)
        return false;
    std::size_t written = 0;
    // One write may take fewer bytes than it was given, so the loop goes on from where it stopped.
    // A real failure removes the temporary and leaves the old sidecar as it was.
    while (written < bytes.size()) {
        ssize_t put = ::write(handle.fd(), bytes.data() + written, bytes.size() - written);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            ::unlinkat(dir, temporary.c_str(), 0);
            return false;
        }
        written += static_cast<std::size_t>(put);
    }
    handle.reset();
    if (::renameat(dir, temporary.c_str(), dir, name.c_str()) != 0) {
        ::unlinkat(dir, temporary.c_str(), 0);
        return false;
    }
    return true;
}

// Without an extension key the file ID stands in, so such a file still gets a pair of its own.
// resumableRanges() insists on a real key, so ranges are not offered for resumption on the
// strength of an ID.
std::string keyOf(const LSFile& file) {
    if (file.tidewick && file.tidewick->key)
        return *file.tidewick->key;
    return file.id;
}

// The reuse test: the sidecar read whole and matching this sender, key and announcement,
// younger than `maxAge`, and a regular data file long enough for every range it claims.
std::optional<PartialFile::Sidecar> reusableSidecar(int dir, const std::string& base,
                                                    std::string_view sender, std::string_view key,
                                                    const LSFile& file, double maxAge,
                                                    Timestamp now) {
    auto sidecar = readSidecar(dir, base + std::string(TidewickNames::sidecarSuffix));
    if (!sidecar)
        return std::nullopt;
    if (sidecar->key != key || sidecar->sender != sender || sidecar->size != file.size)
        return std::nullopt;
    // An age equal to `maxAge` is already too old, in step with the sweep, which removes from that
    // age on. With the receiver's default of 604,800 seconds, a pair exactly a week old is refused
    // here and swept there. The negated form also refuses when the limit is not a number.
    if (!((now - sidecar->updatedAt).count() < maxAge))
        return std::nullopt;
    // The digests are compared only when both sides have one, and without regard to letter case. A
    // sender that announces none can still resume by key, sender and size.
    if (sidecar->sha256 && file.sha256 &&
        !ascii::equalsIgnoringCase(*sidecar->sha256, *file.sha256))
        return std::nullopt;
    const auto dataSize = dataFileSize(dir, base + std::string(TidewickNames::partialSuffix));
    const auto set = ByteRangeSet::fromPairs(sidecar->ranges);
    // With no ranges yet, the data file need only exist. Otherwise it must reach the end of the
    // last range: ranges 0 to 100 and 200 to 300 need 300 bytes, so a data file of 250 is refused
    // and the file starts over.
    if (set.isEmpty()) {
        if (dataSize < 0)
            return std::nullopt;
    } else if (dataSize < set.ranges().back().end) {
        return std::nullopt;
    }
    return sidecar;
}

// When each folder was last swept, shared by the whole process. The key is the path as text, so
// two spellings of one folder are timed separately.
struct SweepLog {
    std::mutex mutex;
    std::map<std::string, Timestamp> lastSweep;
};

SweepLog& sweepLog() {
    static SweepLog log;
    return log;
}

}  // namespace

void to_json(Json& json, const PartialFile::Sidecar& sidecar) {
    json = Json::object();
    json["version"] = sidecar.version;
    json["key"] = sidecar.key;
    json["sender"] = sidecar.sender;
    json["fileName"] = sidecar.fileName;
    json["size"] = sidecar.size;
    putOptional(json, "sha256", sidecar.sha256);
    json["ranges"] = sidecar.ranges;
    json["updatedAt"] = referenceDateJson(sidecar.updatedAt);
    putOptional(json, "savedAs", sidecar.savedAs);
    putOptional(json, "savedInode", sidecar.savedInode);
}

void from_json(const Json& json, PartialFile::Sidecar& sidecar) {
    sidecar.version = required<std::int64_t>(json, "version");
    sidecar.key = required<std::string>(json, "key");
    sidecar.sender = required<std::string>(json, "sender");
    sidecar.fileName = required<std::string>(json, "fileName");
    sidecar.size = required<std::int64_t>(json, "size");
    sidecar.sha256 = optional<std::string>(json, "sha256");
    sidecar.ranges = required<std::vector<std::vector<std::int64_t>>>(json, "ranges");
    const Json* updated = jsonMember(json, "updatedAt");
    // The age tests depend on this member, so a sidecar without it is rejected; readSidecar()
    // turns the exception into no sidecar.
    if (!updated)
        throw JsonError("Missing key \"updatedAt\"");
    sidecar.updatedAt = timestampFromReferenceDateJson(*updated);
    sidecar.savedAs = optional<std::string>(json, "savedAs");
    sidecar.savedInode = optional<std::int64_t>(json, "savedInode");
}

// Hashes "sender|key" and keeps the first 32 of the 64 hex digits. The same sender and key give
// the same name in every run, which is how a pair is found again, and a slash or other odd
// character in either cannot reach the path. The leading dot hides the files.
std::string PartialFile::baseName(std::string_view sender, std::string_view key) {
    std::string text(sender);
    text.push_back('|');
    text.append(key);
    const auto digest =
        sha256Digest(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    return "." + hexString(digest).substr(0, 32);
}

// size_ and ranges_ are read from the parameter before sidecar_ moves it away, so the members must
// stay declared in that order. The ranges are clamped to the announced size, so a sidecar cannot
// claim bytes past the end. The hash callback holds a plain `this`.
PartialFile::PartialFile(Private, FileHandle folder, fs::path folderPath, std::string baseName,
                         Sidecar sidecar, std::shared_ptr<const Clock> clock)
    : folder_(std::move(folder)),
      folderPath_(std::move(folderPath)),
      dataName_(baseName + std::string(TidewickNames::partialSuffix)),
      sidecarName_(baseName + std::string(TidewickNames::sidecarSuffix)),
      dataURL_(folderPath_ / dataName_),
      sidecarURL_(folderPath_ / sidecarName_),
      size_(sidecar.size),
      clock_(std::move(clock)),
      ranges_(ByteRangeSet::fromPairs(sidecar.ranges).clamped(sidecar.size)),
      sidecar_(std::move(sidecar)),
      hashing_(earlyBytesLimit,
               [this](StreamingSHA256& hasher, std::int64_t from, std::int64_t to) {
                   readBack(
                       hasher, from, to, [] { return false; }, true);
               }) {
    // Bytes an earlier session stored are read back when the hash reaches them.
    for (const auto& range : ranges_.ranges())
        hashing_.addStored(range);
}

// Only asks and creates nothing, so it can be used before a transfer is accepted. The result is
// empty when there is no key, no folder, or nothing worth resuming; a file of 1,000 bytes that was
// already saved is reported as the single range 0 to 1,000.
std::optional<ByteRangeSet> PartialFile::resumableRanges(const fs::path& folder,
                                                         std::string_view sender,
                                                         const LSFile& file, double maxAge,
                                                         std::shared_ptr<const Clock> clock) {
    if (!file.tidewick || !file.tidewick->key)
        return std::nullopt;
    auto dir = openFolder(folder);
    if (!dir)
        return std::nullopt;
    const auto& key = *file.tidewick->key;
    auto sidecar =
        reusableSidecar(dir.fd(), baseName(sender, key), sender, key, file, maxAge, clock->now());
    if (!sidecar) {
        // Saved already: every byte is there.
        if (file.size > 0 && savedCopy(folder, sender, file, maxAge, clock))
            return ByteRangeSet::fromPairs({{0, file.size}});
        return std::nullopt;
    }
    auto set = ByteRangeSet::fromPairs(sidecar->ranges).clamped(file.size);
    if (set.isEmpty())
        return std::nullopt;
    return set;
}

std::shared_ptr<PartialFile> PartialFile::open(const fs::path& folder, std::string_view sender,
                                               const LSFile& file, double maxAge,
                                               std::shared_ptr<const Clock> clock) {
    // Creating the folder may itself throw; a folder that exists already is no error.
    fs::create_directories(folder);
    auto dir = openFolder(folder);
    if (!dir)
        throwErrno("Could not open the folder", folder);
    return open(std::move(dir), folder, sender, file, maxAge, std::move(clock));
}

std::shared_ptr<PartialFile> PartialFile::open(FileHandle dir, const fs::path& folder,
                                               std::string_view sender, const LSFile& file,
                                               double maxAge, std::shared_ptr<const Clock> clock) {
    const auto key = keyOf(file);
    const auto base = baseName(sender, key);
    const auto now = clock->now();

    sweepIfDue(folder, maxAge, now);

    const std::string dataName = base + std::string(TidewickNames::partialSuffix);
    const std::string sidecarName = base + std::string(TidewickNames::sidecarSuffix);
    auto sidecar = reusableSidecar(dir.fd(), base, sender, key, file, maxAge, now);
    // With nothing to take up, both old names are removed first, because the O_EXCL create below
    // would fail on a leftover data file. Unlinking also removes a link under the name without
    // touching its target.
    if (!sidecar) {
        ::unlinkat(dir.fd(), dataName.c_str(), 0);
        ::unlinkat(dir.fd(), sidecarName.c_str(), 0);
        // This very file becomes the user's file when it is renamed, so it gets ordinary
        // permissions, less the umask, whereas the sidecar is readable by its owner only.
        FileHandle created(openAt(dir.fd(), dataName, O_WRONLY | O_CREAT | O_EXCL, 0644));
        if (!created)
            throwErrno("Could not create the partial file", folder / dataName);
        sidecar =
            Sidecar{1, key, std::string(sender), file.fileName, file.size, file.sha256, {}, now};
    }
    // Recorded as saved, but the data file is still here: the move never happened.
    sidecar->savedAs.reset();
    sidecar->savedInode.reset();
    auto partial = std::make_shared<PartialFile>(Private{}, std::move(dir), folder, base,
                                                 std::move(*sidecar), std::move(clock));
    // Written at once, also for a pair taken up again. sidecarData() stamps the current time, so a
    // pair last touched six days ago has its full lifetime ahead of it once more.
    auto bytes = partial->sidecarData();
    if (!writeAtomically(partial->folder_.fd(), partial->sidecarName_, bytes))
        throwErrno("Could not write the sidecar", partial->sidecarURL_);
    return partial;
}

void PartialFile::sweepIfDue(const fs::path& folder, double maxAge, Timestamp now) {
    bool sweep = false;
    {
        auto& log = sweepLog();
        std::lock_guard guard(log.mutex);
        auto [it, inserted] = log.lastSweep.try_emplace(folder.string(), now);
        // A folder is swept when first seen, when the interval has passed, or when the clock has
        // gone back; without the last test a clock set back by a year would hold off sweeping for
        // that year. The time is noted under the lock, so of two callers arriving together only
        // one sweeps.
        if (inserted || (now - it->second).count() >= sweepInterval || now < it->second) {
            it->second = now;
            sweep = true;
        }
    }
    // Runs after the lock is released, so a slow folder does not hold up callers working in other
    // folders.
    if (sweep)
        sweepStale(folder, maxAge, now);
}

// Collects the names by kind first and removes afterwards. It gives the number of items removed, a
// pair counting as one: two stale pairs, one abandoned upload file and one old temporary make 4. A
// folder that cannot be opened gives 0.
std::size_t PartialFile::sweepStale(const fs::path& folder, double maxAge, Timestamp now) {
    auto dir = openFolder(folder);
    if (!dir)
        return 0;
    std::vector<std::string> stale, uploads, temporaries;
    for (const auto& found : namesIn(dir.fd())) {
        std::string_view name = found;
        if (UploadPartFile::isName(name))
            uploads.emplace_back(name);
        if (isSidecarTemporary(name))
            temporaries.emplace_back(name);
        if (!name.starts_with(".") || !name.ends_with(TidewickNames::sidecarSuffix))
            continue;
        auto sidecar = readSidecar(dir.fd(), std::string(name));
        // A sidecar that cannot be read is left alone, since its age is unknown. A record of a
        // saved file ages like any other sidecar, and removing it does not touch the saved file.
        if (sidecar && (now - sidecar->updatedAt).count() >= maxAge)
            stale.emplace_back(name);
    }
    for (const auto& name : stale) {
        // The data file's name is the sidecar's without ".json", so the two suffixes must keep
        // differing by exactly that ending.
        const auto data = name.substr(0, name.size() - std::string_view(".json").size());
        ::unlinkat(dir.fd(), data.c_str(), 0);
        ::unlinkat(dir.fd(), name.c_str(), 0);
    }
    std::size_t removed = stale.size();
    for (const auto& name : uploads)
        removed += UploadPartFile::removeIfAbandoned(dir.fd(), name) ? 1 : 0;
    for (const auto& name : temporaries)
        if (writtenBeforeThisProcess(dir.fd(), name) && ::unlinkat(dir.fd(), name.c_str(), 0) == 0)
            ++removed;
    return removed;
}

namespace {

// Whether `name` in `dir` is still the file open as `fd`.
bool namesFile(int dir, const std::string& name, int fd) {
    struct stat named {
    }, open{};
    // Inode numbers are unique only within one file system, so the device is compared as well.
    return ::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           ::fstat(fd, &open) == 0 && named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

// Waits for the lock. A file system without locks leaves the file unlocked: the sweep
// cannot lock it there either, so it never takes it.
void lockFile(int fd) {
    // The lock belongs to the open file and ends when its last descriptor is closed, also when the
    // process is killed. That is what lets a later sweep tell an abandoned upload file from one in
    // use.
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
}

}  // namespace

// Accepts exactly 23 characters with eight upper-case hex digits in the middle, such as
// ".tidewick-1A2B3C4D.part"; lower-case digits are refused. Names made by create() must keep this
// shape, or the sweep would pass them over.
bool UploadPartFile::isName(std::string_view name) {
    constexpr std::string_view prefix = ".tidewick-", suffix = ".part";
    if (name.size() != prefix.size() + 8 + suffix.size() || !name.starts_with(prefix) ||
        !name.ends_with(suffix))
        return false;
    for (char c : name.substr(prefix.size(), 8))
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

// Gives the file open and locked together with its name. The caller must keep the handle open
// while the file bears this name, because closing it drops the lock and a sweep may then take the
// file.
std::pair<FileHandle, std::string> UploadPartFile::create(int dir, const fs::path& folder) {
    for (int attempt = 0;; ++attempt) {
        std::string name = ".tidewick-" + Uuid::random().toString().substr(0, 8) + ".part";
        FileHandle file(openAt(dir, name, O_RDWR | O_CREAT | O_EXCL, 0644));
        if (!file) {
            // A name already in use is tried again with a new one, nine tries in all (attempts 0
            // to 8). Any other failure, such as a full disk, throws at once.
            if (errno == EEXIST && attempt < 8)
                continue;
            throwErrno("Could not create the file", folder / name);
        }
        // A sweep may take the name between the create and the lock (it removes only what it
        // holds locked): the name must still be this file once the lock is held.
        lockFile(file.fd());
        if (namesFile(dir, name, file.fd()))
            return {std::move(file), std::move(name)};
        // Here no system call has failed, so errno says nothing useful and ENOENT is given: the
        // name was gone by the time the lock was held.
        if (attempt >= 8)
            throwErrno("Could not create the file", folder / name, ENOENT);
    }
}

bool UploadPartFile::removeIfAbandoned(int dir, const std::string& name) {
    // O_NONBLOCK keeps the sweep from hanging on a pipe that bears such a name; the next check
    // then leaves it alone.
    FileHandle file(openAt(dir, name, O_RDONLY | O_NONBLOCK));
    if (!file || !isRegular(file.fd()))
        return false;
    int result;
    do {
        // Does not wait: a lock held elsewhere means an upload is still writing, so the file is
        // kept.
        result = ::flock(file.fd(), LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    // Removed while locked: an upload that created it meanwhile finds its name gone.
    return result == 0 && namesFile(dir, name, file.fd()) && ::unlinkat(dir, name.c_str(), 0) == 0;
}

// Never creates the file. If the data file has vanished, an empty new one would stand in for
// ranges already recorded, so the caller gets an exception instead.
FileHandle PartialFile::openForWriting() const {
    FileHandle handle(openAt(folder_.fd(), dataName_, O_WRONLY));
    if (!handle)
        throwErrno("Could not open the partial file", dataURL_);
    if (!isRegular(handle.fd()))
        throwErrno("Could not open the partial file", dataURL_, EINVAL);
    return handle;
}

// Safe to call from several streams at once, each with its own offset. The range is recorded only
// after every byte of the piece is written, so a failed write leaves no claim to missing bytes;
// the sender's bytes for it can simply come again.
void PartialFile::write(ByteView bytes, std::int64_t offset, const FileHandle& handle,
                        std::shared_ptr<const void> keeper) {
    if (bytes.empty())
        return;
    // Refuses a negative offset or an end that overflows before anything is written. An end past
    // the announced size is not refused here: heldBytesLocked() caps the count and moveIntoPlace()
    // cuts the file back.
    const auto end = checkedAdd(offset, static_cast<std::int64_t>(bytes.size()));
    if (offset < 0 || !end)
        throwErrno("Could not write the partial file", dataURL_, EINVAL);
    std::unique_lock writing(writing_);
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t put = ::pwrite(handle.fd(), bytes.data() + written, bytes.size() - written,
                               offset + static_cast<std::int64_t>(written));
        if (put < 0) {
            if (errno == EINTR)
                continue;
            throwErrno("Could not write the partial file", dataURL_);
        }
        written += static_cast<std::size_t>(put);
    }
    // Released before lock_ is taken, so a caller asking for progress does not wait for the disk.
    writing.unlock();
    bool save = false;
    {
        std::lock_guard guard(lock_);
        ranges_.insert({offset, *end});
        unsaved_ = saturatingAdd(unsaved_, static_cast<std::int64_t>(bytes.size()));
        // The count runs over all streams: two that bring half an interval each set off one save
        // between them. sidecarDataLocked() sets it back to zero.
        save = unsaved_ >= sidecarSaveInterval;
    }
    hashing_.add(offset, bytes, std::move(keeper));
    // The data is flushed before the sidecar is written. In the other order a crash could leave a
    // sidecar that lists ranges whose bytes never reached the disk.
    if (save) {
        ::fdatasync(handle.fd());
        saveSidecar();
    }
}

void PartialFile::readBack(StreamingSHA256& hasher, std::int64_t from, std::int64_t to,
                           const CancelProbe& isCancelled, bool whole) const {
    // Opens a descriptor of its own, since those from openForWriting() can only write. Opening by
    // name also means that a data file removed meanwhile is reported as an error.
    FileHandle handle(openAt(folder_.fd(), dataName_, O_RDONLY));
    if (!handle)
        throwErrno("Could not read the partial file", dataURL_);
    struct stat info {};
    if (::fstat(handle.fd(), &info) != 0 || !S_ISREG(info.st_mode))
        throwErrno("Could not read the partial file", dataURL_, EINVAL);
    // While writing, a data file cut short meanwhile must not pass for the bytes written: the
    // finish reads whatever is there and the digest tells.
    if (whole && info.st_size < to)
        throwErrno("Could not read the partial file", dataURL_, EINVAL);
    FileHasher::feed(hasher, handle.fd(), FileByteRange{from, to}, isCancelled, dataURL_);
    if (readBackHook_)
        readBackHook_(from, to);
}

void PartialFile::hashOnPool() {
    // Hands over a weak reference, so the hashing is not given ownership of this object. It works
    // only for an object held by a shared_ptr, as open() creates it.
    hashing_.hashOnPool(weak_from_this());
}

asio::awaitable<bool> PartialFile::roomFor(std::int64_t start, std::int64_t end) {
    co_return co_await hashing_.roomFor(start, end, roomPatience);
}

// No lock covers the hook, so it has to be set before writing or hashing on another thread can
// reach readBack().
void PartialFile::setReadBackHook(ReadBackHook hook) {
    readBackHook_ = std::move(hook);
}

// The caller holds lock_. Ranges, time and the unsaved count change together, so the text
// describes one moment. The count restarts even if writing the text to disk then fails, and the
// next save is due after another full interval.
Bytes PartialFile::sidecarDataLocked() {
    sidecar_.ranges = ranges_.pairs();
    sidecar_.updatedAt = clock_->now();
    unsaved_ = 0;
    const Json json = sidecar_;
    const auto text = writeJson(json, JsonStyle::platformDefault);
    return Bytes(text.begin(), text.end());
}

Bytes PartialFile::sidecarData() {
    std::lock_guard guard(lock_);
    return sidecarDataLocked();
}

// Never throws, and write() ignores the result: the older sidecar stays in place and merely lists
// fewer ranges, which costs sending some bytes again.
bool PartialFile::saveSidecar() {
    try {
        auto bytes = sidecarData();
        return writeAtomically(folder_.fd(), sidecarName_, bytes);
    } catch (...) {
        return false;
    }
}

// The caller holds lock_. Bytes in flight may overlap stored ones, so the sum is capped at the
// file size: 700 stored with streams of 200 and 150 would give 1,050 and counts as 1,000 of 1,000.
std::int64_t PartialFile::heldBytesLocked() const {
    std::int64_t total = ranges_.count();
    for (const auto& [stream, bytes] : inflight_)
        total = saturatingAdd(total, bytes);
    return std::min(total, size_);
}

std::int64_t PartialFile::progressBytes() const {
    std::lock_guard guard(lock_);
    return heldBytesLocked();
}

ByteRangeSet PartialFile::received() const {
    std::lock_guard guard(lock_);
    return ranges_;
}

bool PartialFile::isComplete() const {
    std::lock_guard guard(lock_);
    // An empty file never gets a range, since write() ignores empty pieces, so it is complete from
    // the start. Any other file needs one range over its whole length: for 100 bytes, 0 to 40 with
    // 60 to 100 is not enough. This relies on the set joining ranges that touch.
    if (size_ == 0)
        return true;
    const auto& list = ranges_.ranges();
    return list.size() == 1 && list.front().start <= 0 && list.front().end >= size_;
}

std::int64_t PartialFile::hashedUpTo() const {
    return hashing_.hashedUpTo();
}

std::int64_t PartialFile::earlyBytes() const {
    return hashing_.heldBytes();
}

void PartialFile::setEarlyBytesLimit(std::int64_t bytes) {
    hashing_.setHoldLimit(bytes);
}

void PartialFile::dropEarlyBytes() {
    hashing_.dropHeld();
}

// A copy as of the last time the sidecar text was built; its ranges can lag behind received(),
// which gives the current ones.
PartialFile::Sidecar PartialFile::sidecar() const {
    std::lock_guard guard(lock_);
    return sidecar_;
}

// `bytes` is the stream's whole count and replaces the one before rather than adding to it. The
// stream must be taken out with removeInflight() once its bytes are stored or given up, or they go
// on counting as progress.
void PartialFile::setInflight(const Uuid& stream, std::int64_t bytes) {
    std::lock_guard guard(lock_);
    inflight_[stream] = std::max<std::int64_t>(bytes, 0);
}

void PartialFile::removeInflight(const Uuid& stream) {
    std::lock_guard guard(lock_);
    inflight_.erase(stream);
}

std::string PartialFile::finalHash(const CancelProbe& isCancelled) const {
    // Goes on from what the running hash already covers and reads only the rest from the disk:
    // with 600 of 1,000 bytes hashed, it reads 600 to 1,000. A data file cut short gives a digest
    // that does not match instead of an exception.
    auto [hasher, from] = hashing_.prefix();
    if (from < size_)
        readBack(hasher, from, size_, isCancelled, false);
    return hasher.finalizeHex();
}

fs::path PartialFile::moveIntoPlace(std::string_view name, std::optional<std::string> verified) {
    struct stat info {};
    if (::fstatat(folder_.fd(), dataName_.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode))
        throwErrno("Could not move the partial file", dataURL_, ENOENT);
    // The file is its announced bytes: a data file that grew past them (a tail left by another
    // writer) is cut back to them, and one short of them is not saved.
    if (info.st_size < size_)
        throwErrno("Could not move the partial file", dataURL_, EIO);
    if (info.st_size > size_) {
        FileHandle data(openAt(folder_.fd(), dataName_, O_WRONLY));
        if (!data || ::ftruncate(data.fd(), size_) != 0)
            throwErrno("Could not move the partial file", dataURL_);
    }
    // A record that cannot be written costs only the answer to a sender that comes back after
    // a crash; the file is still saved.
    auto record = [&](const std::string& taken) {
        // Writes the final name into the sidecar while the data file is still under its old name.
        // If the process ends before the rename, both are there: savedCopy() then refuses the
        // record and open() clears it and resumes.
        std::lock_guard guard(lock_);
        sidecar_.savedAs = taken;
        // A rename within a folder keeps the inode, so the number read before the move still
        // identifies the file afterwards.
        sidecar_.savedInode = static_cast<std::int64_t>(info.st_ino);
        if (verified)
            sidecar_.sha256 = verified;
        // The Locked form is needed because the guard above already holds lock_; sidecarData()
        // would try to take it a second time.
        auto bytes = sidecarDataLocked();
        writeAtomically(folder_.fd(), sidecarName_, bytes);
    };
    auto placed =
        ReceivePathPlanner::moveIntoPlaceAt(folder_.fd(), dataName_, folder_.fd(), name, record);
    // Built from the name that was actually taken, not from the one asked for.
    return folderPath_ / placed;
}

std::optional<PartialFile::Saved> PartialFile::savedCopy(const fs::path& folder,
                                                         std::string_view sender,
                                                         const LSFile& file, double maxAge,
                                                         std::shared_ptr<const Clock> clock) {
    auto dir = openFolder(folder);
    if (!dir)
        return std::nullopt;
    const auto key = keyOf(file);
    const auto base = baseName(sender, key);
    const auto sidecarName = base + std::string(TidewickNames::sidecarSuffix);
    auto sidecar = readSidecar(dir.fd(), sidecarName);
    // The record must name a saved file and match this sender, key and size, within the same age
    // limit as a pair to resume.
    if (!sidecar || !sidecar->savedAs || !sidecar->savedInode || sidecar->key != key ||
        sidecar->sender != sender || sidecar->size != file.size ||
        !((clock->now() - sidecar->updatedAt).count() < maxAge))
        return std::nullopt;
    if (sidecar->sha256 && file.sha256 &&
        !ascii::equalsIgnoringCase(*sidecar->sha256, *file.sha256))
        return std::nullopt;
    if (dataFileSize(dir.fd(), base + std::string(TidewickNames::partialSuffix)) >= 0)
        return std::nullopt;  // not moved after all
    const auto& name = *sidecar->savedAs;
    struct stat info {};
    // The name comes from a file on disk, so it must be a plain name that cannot lead out of the
    // folder. Inode and size must match too: a different file now bearing that name is not taken
    // for the saved one. The contents are not hashed again.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == ".." ||
        ::fstatat(dir.fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode) || static_cast<std::int64_t>(info.st_ino) != *sidecar->savedInode ||
        static_cast<std::int64_t>(info.st_size) != file.size)
        return std::nullopt;
    return Saved{folder / name, folder / sidecarName, sidecar->sha256};
}

std::optional<fs::path> PartialFile::recordSaved(int dir, const fs::path& folder,
                                                 std::string_view sender, const LSFile& file,
                                                 const std::string& savedAs, std::int64_t inode,
                                                 std::optional<std::string> sha256,
                                                 std::shared_ptr<const Clock> clock) {
    const auto key = keyOf(file);
    const auto base = baseName(sender, key);
    // A data file under this name belongs to a resumable pair. Overwriting its sidecar would lose
    // the ranges it lists, and savedCopy() would refuse the record anyway while that file exists.
    if (dataFileSize(dir, base + std::string(TidewickNames::partialSuffix)) >= 0)
        return std::nullopt;
    // Has the form of a finished partial file's sidecar, with one range over the whole size, so
    // savedCopy() treats both alike. The caller gives the name and inode the file will have after
    // its move.
    Sidecar record{1,
                   key,
                   std::string(sender),
                   file.fileName,
                   file.size,
                   std::move(sha256),
                   {{0, file.size}},
                   clock->now(),
                   savedAs,
                   inode};
    const Json json = record;
    const auto text = writeJson(json, JsonStyle::platformDefault);
    const auto name = base + std::string(TidewickNames::sidecarSuffix);
    if (!writeAtomically(dir, name, asBytes(text)))
        return std::nullopt;
    return folder / name;
}

// Removes the sidecar only; the saved file stays. A folder that is gone leaves nothing to do.
void PartialFile::removeRecord(const fs::path& record) {
    auto dir = openFolder(record.parent_path());
    if (!dir)
        return;
    const std::string name = record.filename().string();
    ::unlinkat(dir.fd(), name.c_str(), 0);
    // With its session over nothing here writes it any more: a temporary of it is what a
    // process killed mid-write left.
    for (const auto& found : namesIn(dir.fd()))
        if (found.starts_with(name + ".") && isSidecarTemporary(found))
            ::unlinkat(dir.fd(), found.c_str(), 0);
}

std::vector<std::pair<fs::path, Timestamp>> PartialFile::savedRecordsIn(const fs::path& folder) {
    std::vector<std::pair<fs::path, Timestamp>> records;
    auto dir = openFolder(folder);
    if (!dir)
        return records;
    const auto suffix = std::string_view(TidewickNames::sidecarSuffix);
    for (const auto& name : namesIn(dir.fd())) {
        if (!name.starts_with(".") || !name.ends_with(suffix))
            continue;
        auto sidecar = readSidecar(dir.fd(), name);
        const auto data = name.substr(0, name.size() - std::string_view(".json").size());
        // Only records whose data file has been moved away count. One that still has its data file
        // is an unfinished pair that open() can take up, so it must not be listed for removal. The
        // time given is when the record was written.
        if (sidecar && sidecar->savedAs && dataFileSize(dir.fd(), data) < 0)
            records.emplace_back(folder / name, sidecar->updatedAt);
    }
    return records;
}

// Looks the name up afresh each time; a link or a folder in its place counts as missing.
bool PartialFile::dataFileExists() const {
    return dataFileSize(folder_.fd(), dataName_) >= 0;
}

// Removes the names only: a stream that still has the data file open goes on writing to a file
// nothing can open by name any more. The ranges in memory are left as they are, so this object
// should not be written to or finished afterwards.
void PartialFile::discard() const {
    ::unlinkat(folder_.fd(), dataName_.c_str(), 0);
    ::unlinkat(folder_.fd(), sidecarName_.c_str(), 0);
}

// Leaves the data file, or the saved file it has become, where it is; without the record
// savedCopy() no longer finds that file.
void PartialFile::removeSidecar() const {
    ::unlinkat(folder_.fd(), sidecarName_.c_str(), 0);
}

}  // namespace tidewick
