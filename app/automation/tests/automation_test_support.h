#pragma once
// Helpers for the automation tests: the built programs, child processes run while the Qt event
// loop goes on, and a session bus of the test's own on a socket file (reachable from inside a
// network namespace too).

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "app/core/tests/core_test_support.h"
#include "kit/common/tests/command_output.h"
#include "kit/common/tests/scratch_folder.h"
#include "kit/common/tests/test_paths.h"

namespace tidewick::app::testing {

// The build folder: this program lives in <build>/app/automation/tests.
inline std::filesystem::path buildRoot() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path().parent_path().parent_path();
}
inline std::string toolProgram() { return (buildRoot() / "cli" / "tidewick").string(); }
inline std::string appProgram() { return (buildRoot() / "app" / "tidewick-app").string(); }
inline std::string automationData(const std::string& file) {
    return tidewick::testing::sourceDir() + "/app/automation/tests/data/" + file;
}

struct ProcessResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs `command` with /bin/sh while the event loop keeps serving the application's side.
inline ProcessResult runWhileServing(const std::string& command, int seconds = 60,
                                     const QProcessEnvironment& environment =
                                         QProcessEnvironment::systemEnvironment()) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QString::fromStdString(command)});
    process.waitForStarted();
    processEventsUntil([&] { return process.state() == QProcess::NotRunning; }, seconds);
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardOutput().toStdString(), process.readAllStandardError().toStdString()};
}

inline std::string quoted(const std::string& text) {
    std::string result = "'";
    for (char c : text)
        result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return result + "'";
}

// A session bus on a socket file in a scratch folder.
class FileBus {
public:
    FileBus() {
        if (!tidewick::testing::haveTool("dbus-daemon"))
            return;
        const auto socket = folder_.path() / "bus";
        address_ = tidewick::testing::commandOutput(
            "dbus-daemon --session --address=unix:path=" + socket.string() +
            " --fork --print-address=1 --print-pid=3 3>" + (folder_.path() / "pid").string());
        while (!address_.empty() && (address_.back() == '\n' || address_.back() == ' '))
            address_.pop_back();
    }
    ~FileBus() {
        for (const auto& name : names_)
            QDBusConnection::disconnectFromBus(name);
        if (address_.empty())
            return;
        tidewick::testing::runCommand("kill $(cat " + (folder_.path() / "pid").string() + ")");
        // The daemon removes its socket as it ends; a folder removed before that keeps its files.
        for (int i = 0; i < 100 && std::filesystem::exists(folder_.path() / "bus"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    bool running() const { return !address_.empty(); }
    const std::string& address() const { return address_; }
    QDBusConnection connect(const QString& name) {
        names_ << name;
        return QDBusConnection::connectToBus(QString::fromStdString(address_), name);
    }
    QProcessEnvironment environment() const {
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromStdString(address_));
        return environment;
    }

private:
    tidewick::testing::ScratchFolder folder_{"automation-bus"};
    std::string address_;
    QStringList names_;
};

}  // namespace tidewick::app::testing
