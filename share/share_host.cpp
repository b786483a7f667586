/*
 * Builds the Host through which the share sheet reaches its container, the session bus, the
 * application's program, the user's folders and the clock. Most entries are callbacks that look at
 * the system when called, while the folder paths are read once, when the Host is made. Starting
 * the application goes through locateApplication, which takes a candidate only after its owner and
 * mode, and those of its folder, have been checked.
 */
#include "share/share_host.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QProcess>

#include <cstdlib>

#include "kit/common/private_file.h"
#include "kit/foundations/paths.h"
#include "share/share_sheet_model.h"

#ifndef TIDEWICK_INSTALLED_APPLICATION
// A build may set another path, but it must be absolute, or locateApplication passes it over.
#define TIDEWICK_INSTALLED_APPLICATION "/usr/bin/tidewick-app"
#endif

namespace tidewick::app {

namespace fs = std::filesystem;

namespace share_host_detail {

// Mode 0755 passes for root or the effective user; 0775 fails because the group may write.
bool ownedSafely(const struct stat& status) {
    return (status.st_uid == 0 || status.st_uid == ::geteuid()) &&
           (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The application's object and signals on the bus are named after the product's identifier.
const QString& busName() {
    static const QString name =
        QString::fromUtf8(TidewickPaths::bundleIdentifier.data(),
                          static_cast<qsizetype>(TidewickPaths::bundleIdentifier.size()));
    return name;
}

}  // namespace share_host_detail

std::optional<fs::path> ensurePrivateContainer(const fs::path& container) {
    if (createPrivateFolders(container))
        return std::nullopt;
    struct stat status {};
    // lstat does not follow a link, so a link to a folder fails the directory test.
    if (::lstat(container.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
        status.st_uid != ::geteuid())
        return std::nullopt;
    // Any group or other bit triggers the change: 0750 is narrowed to 0700, while 0700 is left
    // alone.
    if ((status.st_mode & 077) != 0 && ::chmod(container.c_str(), 0700) != 0)
        return std::nullopt;
    return container;
}

bool isTrustedProgram(const fs::path& program) {
    std::error_code error;
    // Links are resolved first, so the checks below look at the real file and the folder that
    // holds it. A path that does not exist fails here.
    const auto real = fs::canonical(program, error);
    if (error)
        return false;
    struct stat file {};
    struct stat folder {};
    return ::stat(real.c_str(), &file) == 0 && S_ISREG(file.st_mode) &&
           (file.st_mode & S_IXUSR) != 0 && share_host_detail::ownedSafely(file) &&
           ::stat(real.parent_path().c_str(), &folder) == 0 &&
           share_host_detail::ownedSafely(folder);
}

std::optional<fs::path> locateApplication(const fs::path& ownProgram, const fs::path& installed) {
    // The order gives a program in the build tree precedence. If the own path is empty, the first
    // candidate is just "tidewick-app", which the absolute test drops.
    for (const auto& candidate : {ownProgram.parent_path() / "tidewick-app", installed}) {
        if (candidate.is_absolute() && isTrustedProgram(candidate))
            return candidate;
    }
    return std::nullopt;
}

ShareSheetModel::Host ShareSheetModel::Host::system() {
    using share_host_detail::busName;
    Host host;
    host.container = [] { return ensurePrivateContainer(TidewickPaths::groupContainer()); };
    host.applicationRunning = [] {
        auto bus = QDBusConnection::sessionBus();
        // An error reply from the bus counts as not running, since value() then gives false.
        return bus.isConnected() && bus.interface() &&
               bus.interface()->isServiceRegistered(busName()).value();
    };
    host.post = [](const std::string& name) {
        // The last dot parts interface from member: "a.b.Changed" is sent as signal "Changed" of
        // interface "a.b". A name without a dot is dropped.
        const auto dot = name.rfind('.');
        auto bus = QDBusConnection::sessionBus();
        if (dot == std::string::npos || !bus.isConnected())
            return;
        bus.send(QDBusMessage::createSignal(QStringLiteral("/app/tidewick/Tidewick"),
                                            QString::fromStdString(name.substr(0, dot)),
                                            QString::fromStdString(name.substr(dot + 1))));
        // A round trip to the bus: the signal has left before the program ends, which it may
        // do right after posting.
        bus.call(QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping")));
    };
    host.launchApplication = [](const std::vector<std::string>& arguments) {
        std::error_code error;
        // If the link cannot be read, an empty path is passed on and only the installed program
        // remains a candidate.
        const auto self = fs::read_symlink("/proc/self/exe", error);
        const auto program =
            locateApplication(error ? fs::path() : self, TIDEWICK_INSTALLED_APPLICATION);
        if (!program)
            return false;
        QStringList list;
        for (const auto& argument : arguments)
            list << QString::fromStdString(argument);
        // The program starts in "/", so a relative path among the arguments would not refer to the
        // caller's folder. True means it was started, not that it finished its work.
        return QProcess::startDetached(QString::fromStdString(program->string()), list,
                                       QStringLiteral("/"));
    };
    host.homeDirectory = QDir::homePath().toStdString();
    host.temporaryDirectory = QDir::tempPath().toStdString();
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"))
        host.runtimeDirectory = runtime;
    std::error_code error;
    // With an error code, a working folder that is gone gives an empty path instead of an
    // exception.
    host.workingFolder = fs::current_path(error);
    host.now = [] { return wallClockNow(); };
    return host;
}

}  // namespace tidewick::app
