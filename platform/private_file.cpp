/*
 * Writes a file by filling a temporary one in the target's own folder, flushing it and then
 * renaming or linking it to the final name. Sharing the folder keeps both names on one file
 * system, which rename() and link() need. Problems travel back as values holding the step, path
 * and errno, and a failure after the temporary file is made also removes it.
 */
#include "platform/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace tidewick::platform {
namespace {

// Closes its descriptor on each way out of the writer; a negative value means there is nothing to
// close.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

PrivateFileFailure failure(std::string step, std::filesystem::path path, int error) {
    return PrivateFileFailure{std::move(step), std::move(path), error};
}

}  // namespace

std::string PrivateFileFailure::text() const {
    return step + " " + path.string() + ": " + std::strerror(error);
}

std::optional<PrivateFileFailure> makePrivateFolders(const std::filesystem::path& folder) {
    // An empty path ends the recursion for relative names and also covers a bare file name, whose
    // parent is empty. For "a/b" with neither present, the calls go down through "a" to "", then
    // create "a" and after it "a/b".
    if (folder.empty())
        return std::nullopt;
    std::error_code ignored;
    if (std::filesystem::is_directory(folder, ignored))
        return std::nullopt;
    if (auto parent = folder.parent_path(); parent != folder) {
        if (auto problem = makePrivateFolders(parent))
            return problem;
    }
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return failure("Cannot create the folder", folder, errno);
    // EEXIST is accepted above because another process may have made the folder meanwhile, but a
    // plain file gives the same errno, so the type is checked here.
    if (!std::filesystem::is_directory(folder, ignored))
        return failure("Not a folder:", folder, ENOTDIR);
    return std::nullopt;
}

std::optional<PrivateFileFailure> writePrivateFile(const std::filesystem::path& file,
                                                   std::span<const std::uint8_t> bytes,
                                                   Placement placement) {
    auto folder = file.parent_path();
    if (auto problem = makePrivateFolders(folder))
        return problem;

    // mkostemp makes a fresh name and opens it exclusively: a planted file or link is never
    // followed, and the mode is owner-only from the first moment.
    std::string temporary = (folder / ("." + file.filename().string() + ".XXXXXX")).string();
    Descriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (fd.get() < 0)
        return failure("Cannot create", temporary, errno);
    // The caller's errno is read as an argument before unlink() runs, so the cleanup cannot
    // overwrite it.
    auto discard = [&](std::string step, int error) {
        ::unlink(temporary.c_str());
        return failure(std::move(step), temporary, error);
    };
    // The umask can only take bits away; a restrictive one must not leave the owner locked out.
    if (::fchmod(fd.get(), S_IRUSR | S_IWUSR) != 0)
        return discard("Cannot set the mode of", errno);

    std::size_t written = 0;
    while (written < bytes.size()) {
        auto result = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
        if (result < 0 && errno == EINTR)
            continue;
        if (result <= 0)
            return discard("Cannot write", result < 0 ? errno : EIO);
        // write() may take fewer bytes than asked; the next round continues from this offset.
        written += static_cast<std::size_t>(result);
    }
    if (::fsync(fd.get()) != 0)
        return discard("Cannot flush", errno);
    // release() gives up ownership first, so the destructor does not close the same number a
    // second time.
    if (::close(fd.release()) != 0)
        return discard("Cannot close", errno);
    if (placement == Placement::replace) {
        if (::rename(temporary.c_str(), file.c_str()) != 0)
            return discard("Cannot replace " + file.string() + " with", errno);
    } else {
        // link() never replaces what is there.
        int error = ::link(temporary.c_str(), file.c_str()) != 0 ? errno : 0;
        ::unlink(temporary.c_str());
        if (error != 0)
            return failure("Cannot create", file, error);
    }

    // Make the rename itself durable.
    Descriptor folderFd(
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A failure here is not reported, as the file is already in place under its final name.
    if (folderFd.get() >= 0)
        ::fsync(folderFd.get());
    return std::nullopt;
}

}  // namespace tidewick::platform
