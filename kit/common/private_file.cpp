#include "kit/common/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kit/common/encoding.h"
#include "kit/common/random.h"

namespace tidewick {
namespace {

std::string failure(const std::string& what, const std::filesystem::path& path, int error) {
    return what + " " + path.string() + ": " + std::strerror(error);
}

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

std::optional<std::string> createFolders(const std::filesystem::path& folder) {
    if (folder.empty())
        return std::nullopt;
    std::error_code error;
    if (std::filesystem::is_directory(folder, error))
        return std::nullopt;
    if (auto parent = folder.parent_path(); parent != folder) {
        if (auto problem = createFolders(parent))
            return problem;
    }
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return failure("Cannot create the folder", folder, errno);
    if (!std::filesystem::is_directory(folder, error))
        return failure("Not a folder:", folder, ENOTDIR);
    return std::nullopt;
}

}  // namespace

std::optional<std::string> createPrivateFolders(const std::filesystem::path& folder) {
    return createFolders(folder);
}

std::optional<std::string> writePrivateFileAtomically(const std::filesystem::path& file,
                                                      ByteView bytes) {
    auto folder = file.parent_path();
    if (auto problem = createFolders(folder))
        return problem;

    // A fresh name beside the target, created exclusively: a planted file or link is never
    // followed, and the mode is owner-only from the first moment.
    auto temporary = file;
    temporary += ".tmp-" + hexString(secureRandomBytes(8));
    Descriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                         S_IRUSR | S_IWUSR));
    if (fd.get() < 0)
        return failure("Cannot create", temporary, errno);
    auto discard = [&](const std::string& what, int error) {
        ::unlink(temporary.c_str());
        return failure(what, temporary, error);
    };
    // The umask can only take bits away; a restrictive one must not leave the owner locked out.
    if (::fchmod(fd.get(), S_IRUSR | S_IWUSR) != 0)
        return discard("Cannot set the mode of", errno);

    std::size_t written = 0;
    while (written < bytes.size()) {
        auto result = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
        if (result < 0) {
            if (errno == EINTR)
                continue;
            return discard("Cannot write", errno);
        }
        written += static_cast<std::size_t>(result);
    }
    if (::fsync(fd.get()) != 0)
        return discard("Cannot flush", errno);
    if (::close(fd.release()) != 0)
        return discard("Cannot close", errno);
    if (::rename(temporary.c_str(), file.c_str()) != 0)
        return discard("Cannot replace " + file.string() + " with", errno);

    // Make the rename itself durable.
    Descriptor folderFd(
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folderFd.get() >= 0)
        ::fsync(folderFd.get());
    return std::nullopt;
}

}  // namespace tidewick
