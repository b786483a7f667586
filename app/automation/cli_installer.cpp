/*
 * Manages the links that make the bundled tool a shell command, one for every user and one for
 * this user. refresh() asks CLIInstall for the state of both and keeps the first that is installed
 * in installedPath_, which the properties read. install() links without asking where it can and
 * otherwise lets the user choose, while uninstall() removes links that are installed or stale.
 * Work that needs administrator rights goes through runPrivileged() to the PrivilegedRunner in the
 * options. Both operations end in refresh(), so the published path follows what is on disk.
 */
#include "app/automation/cli_installer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QProcess>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "kit/automation/command_line_install.h"
#include "kit/foundations/standard_path.h"

namespace tidewick::app {

namespace fs = std::filesystem;

namespace {

class PkexecRunner final : public PrivilegedRunner {
public:
    explicit PkexecRunner(fs::path program) : program_(std::move(program)) {}
    // Blocks the calling thread until the program ends. A program that could not be started gives
    // status 127 with a text of its own, which runPrivileged() shows like any other failure.
    Result run(const std::vector<std::string>& arguments) override {
        QStringList list;
        for (const auto& argument : arguments)
            list << QString::fromStdString(argument);
        QProcess process;
        // By its place, never through the search path: whatever comes first there would run
        // with the administrator's password.
        process.setProgram(QString::fromStdString(program_.string()));
        process.setArguments(list);
        process.start();
        if (!process.waitForStarted())
            return {127, "pkexec is not available."};
        // -1 removes QProcess's default limit of 30 seconds, since the password prompt may stay
        // open for as long as the user likes.
        process.waitForFinished(-1);
        return {process.exitCode(),
                QString::fromUtf8(process.readAllStandardError()).trimmed().toStdString()};
    }

private:
    fs::path program_;
};

// Only the type of `kind` counts; its value is never read. Callers pass an empty Installed{},
// Stale{} or Foreign{} to name the alternative they test for.
bool isState(const CLIInstall::LinkState& state, const auto& kind) {
    return std::holds_alternative<std::decay_t<decltype(kind)>>(state.value);
}

}  // namespace

// A relative path gives a null runner, and runPrivileged() then returns without running anything.
std::shared_ptr<PrivilegedRunner> pkexecRunner(const fs::path& program) {
    if (!program.is_absolute())
        return nullptr;
    return std::make_shared<PkexecRunner>(program);
}

InstallerDialogs alertDialogs() {
    return [](const InstallerAlert& alert) {
        return askAlert({alert.message, alert.informative, alert.buttons, alert.kind});
    };
}

CLIInstaller::CLIInstaller(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {
    // Empty hooks are filled in here, so install() can call both without a check. The dialogs and
    // the runner may stay empty, and they are tested where they are used.
    if (!options_.systemLinkAllowed)
        options_.systemLinkAllowed = ownedByAdministrator;
    if (!options_.writable)
        options_.writable = [](const std::string& folder) {
            return ::access(folder.c_str(), W_OK) == 0;
        };
    refresh();
}

// Needs the QCoreApplication to exist already, because the tool is located from the application's
// own file path.
CLIInstaller::Options CLIInstaller::standardOptions() {
    Options options;
    const char* home = std::getenv("HOME");
    options.home = home ? home : "";
    options.toolPath =
        CLIInstall::helperPath(QCoreApplication::applicationFilePath().toStdString());
    // An unset PATH leaves pathVariable empty, which is kept distinct from a PATH that is set to
    // an empty string.
    if (const char* path = std::getenv("PATH"))
        options.pathVariable = path;
    options.dialogs = alertDialogs();
    options.runner = pkexecRunner();
    return options;
}

std::string CLIInstaller::systemLink() const {
    return (fs::path(options_.systemDirectory) / CLIInstall::commandName).string();
}

std::string CLIInstaller::userLink() const {
    return (fs::path(CLIInstall::userDirectory(options_.home)) / CLIInstall::commandName).string();
}

std::optional<std::string> CLIInstaller::displayPath() const {
    if (!installedPath_)
        return std::nullopt;
    const auto& path = *installedPath_;
    const auto& home = options_.home;
    // The character after the home folder must be a slash. With home "/home/me", "/home/me/bin/x"
    // becomes "~/bin/x", while "/home/me2/bin/x" stays whole and does not turn into "~2/bin/x".
    if (!home.empty() && path.size() > home.size() && path.compare(0, home.size(), home) == 0 &&
        path[home.size()] == '/')
        return "~" + path.substr(home.size());
    return path;
}

bool CLIInstaller::toolExists() const {
    // A folder can pass the X_OK check too, since there it means permission to search, so the
    // regular file test is needed as well.
    return options_.toolPath && ::access(options_.toolPath->c_str(), X_OK) == 0 &&
           fs::is_regular_file(*options_.toolPath);
}

bool CLIInstaller::ownedByAdministrator(const std::string& path) {
    fs::path current = fs::path(path);
    for (;;) {
        struct stat status {};
        if (::stat(current.c_str(), &status) != 0)
            return false;
        // Any group or other write bit is enough to refuse. Mode 0755 has neither and passes when
        // root is the owner; 0775 has the group bit and fails.
        if (status.st_uid != 0 || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
            // Sticky shared folders (like /tmp) let others replace what they do not own.
            return false;
        }
        // Tested after the checks above, so the root folder is examined too before the answer is
        // true.
        if (current == current.root_path() || !current.has_parent_path())
            return true;
        current = current.parent_path();
    }
}

void CLIInstaller::refresh() {
    std::optional<std::string> found;
    if (options_.toolPath) {
        // The order decides which link is published: when both are installed, the one in the
        // system folder wins.
        for (const auto& link : {systemLink(), userLink()}) {
            if (isState(CLIInstall::state(link, *options_.toolPath),
                        CLIInstall::LinkState::Installed{})) {
                found = link;
                break;
            }
        }
    }
    if (found != installedPath_) {
        installedPath_ = found;
    }
    // Sent after installedPath_ is up to date, because listeners read the properties again in
    // response.
    emit changed();
}

void CLIInstaller::alert(const QString& message, const QString& informative,
                         InstallerAlert::Kind kind) {
    if (options_.dialogs)
        options_.dialogs({message, informative, {QStringLiteral("OK")}, kind});
}

// Tries the system folder silently first. Only when that is ruled out or fails does it ask, and
// the buttons offered depend on why the direct way was closed.
void CLIInstaller::install() {
    if (!toolExists()) {
        alert(QStringLiteral("The command-line tool is missing from this copy of Tidewick."),
              QStringLiteral("Install Tidewick again from its package or from the project's "
                             "download page."));
        return;
    }
    const auto tool = *options_.toolPath;
    const auto systemState = CLIInstall::state(systemLink(), tool);
    const bool foreign = isState(systemState, CLIInstall::LinkState::Foreign{});
    // Judged on the tool and not on the link: a link for every user would run whatever the tool's
    // file holds, so the file must be one that only the administrator can change.
    const bool systemAllowed = options_.systemLinkAllowed(tool);
    if (!foreign && systemAllowed && options_.writable(options_.systemDirectory)) {
        try {
            CLIInstall::link(systemLink(), tool);
            refresh();
            return;
        } catch (const std::exception&) {
            // Falls back to the choice.
        }
    }
    InstallerAlert choice;
    choice.kind = InstallerAlert::Kind::question;
    choice.message = QStringLiteral("Install the tidewick command");
    const QString userButton = QStringLiteral("Install in ~/.local/bin");
    const QString systemButton = QStringLiteral("Install in /usr/local/bin\u2026");
    if (foreign) {
        choice.informative = QStringLiteral(
            "Another program already uses /usr/local/bin/tidewick. Tidewick can install the "
            "command in ~/.local/bin instead.");
        choice.buttons = {userButton, QStringLiteral("Cancel")};
    } else if (!systemAllowed) {
        choice.informative = QStringLiteral(
            "The command can be installed for you, in ~/.local/bin. Your shell finds it there "
            "when ~/.local/bin is on its PATH.");
        choice.buttons = {userButton, QStringLiteral("Cancel")};
    } else {
        choice.informative = QStringLiteral(
            "Installing in /usr/local/bin needs an administrator password. ~/.local/bin needs "
            "none, but must be on your shell's PATH.");
        // The system button is offered only here, where the link is not foreign and the tool may
        // be shared, so choosing it implies both held when the dialog opened.
        choice.buttons = {systemButton, userButton, QStringLiteral("Cancel")};
    }
    // Without dialogs the answer is the last button, which is Cancel in each of the three lists.
    const int answer =
        options_.dialogs ? options_.dialogs(choice) : static_cast<int>(choice.buttons.size()) - 1;
    // value() gives an empty string for an index out of range, which matches neither button, so
    // such an answer acts like Cancel.
    const QString chosen = choice.buttons.value(answer);
    if (chosen == systemButton) {
        // The link may have changed while the dialog was open: never replace a foreign file.
        if (!isState(CLIInstall::state(systemLink(), tool), CLIInstall::LinkState::Foreign{})) {
            std::vector<std::vector<std::string>> commands;
            if (!fs::is_directory(options_.systemDirectory))
                commands.push_back({"/bin/mkdir", "-p", "--", options_.systemDirectory});
            // -f replaces a link that is already there, and -n keeps ln from following an old link
            // to a folder and creating the new one inside it. The -- ends the options, so no path
            // is read as one.
            commands.push_back({"/bin/ln", "-sfn", "--", tool, systemLink()});
            runPrivileged(commands, systemLink());
        }
    } else if (chosen == userButton) {
        try {
            CLIInstall::link(userLink(), tool);
            // The link works without this, but the shell would not find the command by name, so
            // the user is told what to add.
            if (!CLIInstall::isOnPath(CLIInstall::userDirectory(options_.home),
                                      options_.pathVariable))
                alert(QStringLiteral("Installed in ~/.local/bin"),
                      QStringLiteral(
                          "Add ~/.local/bin to your shell's PATH to run tidewick by name."),
                      InstallerAlert::Kind::information);
        } catch (const std::exception&) {
            alert(QStringLiteral("Couldn't install the command in ~/.local/bin."),
                  QStringLiteral("Another file named tidewick is already there."));
        }
    }
    refresh();
}

// Handles both places in turn, so a command installed twice is removed twice. Links in any other
// state, foreign ones included, are left alone.
void CLIInstaller::uninstall() {
    for (const auto& link : {systemLink(), userLink()}) {
        const auto state = options_.toolPath ? CLIInstall::state(link, *options_.toolPath)
                                             : CLIInstall::LinkState::absent();
        if (!isState(state, CLIInstall::LinkState::Installed{}) &&
            !isState(state, CLIInstall::LinkState::Stale{}))
            continue;
        try {
            // The tool path is present here: without one the state was set to absent and the loop
            // has already moved on.
            CLIInstall::unlink(link, *options_.toolPath);
        } catch (const std::exception&) {
            // Reached when this process could not remove the link itself. With -f, a link that has
            // vanished in the meantime counts as success.
            runPrivileged({{"/bin/rm", "-f", "--", link}}, link);
        }
    }
    refresh();
}

void CLIInstaller::runPrivileged(const std::vector<std::vector<std::string>>& commands,
                                 const std::string&) {
    if (!options_.runner)
        return;
    // The commands depend on each other, as mkdir has to succeed before ln, so the first failure
    // ends the run. A dismissed prompt ends it too, but without an alert.
    for (const auto& command : commands) {
        const auto result = options_.runner->run(command);
        if (result.status == 0)
            continue;
        if (result.status != PrivilegedRunner::dismissed)
            alert(QStringLiteral("Couldn't change /usr/local/bin."),
                  QString::fromStdString(result.errorText));
        return;
    }
}

}  // namespace tidewick::app
