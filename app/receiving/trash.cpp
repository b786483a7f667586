/*
 * Moves a file into a trash folder by renaming it, so the folder has to be on the file's own file
 * system. trashFolderFor picks that folder by comparing device numbers, and moveFileToTrash then
 * looks for a free name there. The record is created before the rename and removed again if the
 * rename does not happen.
 */
#include "app/receiving/trash.h"

#include <QByteArray>
#include <QDateTime>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>

namespace tidewick::app {
namespace fs = std::filesystem;

namespace {

fs::path dataHome() {
    // A relative value is ignored and HOME is used instead: HOME=/home/u gives
    // /home/u/.local/share.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/')
        return data;
    const char* home = std::getenv("HOME");
    return fs::path(home ? home : "/") / ".local" / "share";
}

// The creation error is dropped because the lstat below decides: a folder that already existed
// passes. As lstat does not follow links, a symbolic link in the folder's place is refused, as is
// a folder owned by another user.
bool makePrivateFolder(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    struct stat info {};
    return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == ::getuid();
}

// The top of the mount that holds `path`: the last parent on the same device.
fs::path topDirectory(const fs::path& path, dev_t device) {
    fs::path top = path;
    // With /mnt/usb as a mount, /mnt/usb/a/b climbs to /mnt/usb and stops, since /mnt has another
    // device number. The root is its own parent, which ends the loop.
    for (auto parent = path.parent_path(); parent != top; parent = parent.parent_path()) {
        struct stat info {};
        if (::stat(parent.c_str(), &info) != 0 || info.st_dev != device)
            break;
        top = parent;
    }
    return top;
}

}  // namespace

std::optional<fs::path> trashFolderFor(const fs::path& file) {
    struct stat source {};
    if (::lstat(file.c_str(), &source) != 0)
        return std::nullopt;
    const auto home = dataHome() / "Trash";
    if (makePrivateFolder(home)) {
        struct stat info {};
        // rename cannot cross file systems, so the home trash serves only files on its device.
        if (::stat(home.c_str(), &info) == 0 && info.st_dev == source.st_dev)
            return home;
    }
    const auto top = topDirectory(fs::absolute(file).parent_path(), source.st_dev);
    const auto own = top / (".Trash-" + std::to_string(::getuid()));
    if (makePrivateFolder(own))
        return own;
    return std::nullopt;
}

bool moveFileToTrash(const fs::path& given) {
    std::error_code error;
    const auto file = fs::absolute(given, error).lexically_normal();
    const auto trash = trashFolderFor(file);
    if (!trash || !makePrivateFolder(*trash / "files") || !makePrivateFolder(*trash / "info"))
        return false;
    const auto name = file.filename().string();
    const auto date =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toStdString();
    const auto record =
        "[Trash Info]\nPath=" +
        QUrl::toPercentEncoding(QString::fromStdString(file.string()), "/").toStdString() +
        "\nDeletionDate=" + date + "\n";
    // A second "a.txt" becomes "a.txt.2", then "a.txt.3", up to 9999.
    for (int n = 1; n < 10'000; ++n) {
        const auto entry = n == 1 ? name : name + "." + std::to_string(n);
        const auto info = *trash / "info" / (entry + ".trashinfo");
        const int fd =
            ::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        const bool written =
            ::write(fd, record.data(), record.size()) == static_cast<ssize_t>(record.size());
        ::close(fd);
        const auto target = *trash / "files" / entry;
        // rename would replace an existing file, so the target is checked first; symlink_status
        // also notices a dangling link.
        if (written && !fs::exists(fs::symlink_status(target)) &&
            ::rename(file.c_str(), target.c_str()) == 0)
            return true;
        ::unlink(info.c_str());
        // A taken name is worth another number. Any other rename failure would recur under every
        // name, so the search ends.
        if (!written || fs::exists(fs::symlink_status(target)))
            continue;
        return false;
    }
    return false;
}

}  // namespace tidewick::app
