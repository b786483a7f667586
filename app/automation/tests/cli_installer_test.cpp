// The installer in temporary folders standing for /usr/local/bin and the home folder, with
// recorded dialogs and a recorded administrator runner.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "app/automation/cli_installer.h"
#include "kit/common/tests/scratch_folder.h"

namespace tidewick::app {
namespace {

namespace fs = std::filesystem;

// Notes the argument lists it is given and imitates their effect on the scratch folders, so the
// installer finds the same result on disk as after a real privileged command.
struct RecordingRunner final : PrivilegedRunner {
    std::vector<std::vector<std::string>> calls;
    int status = 0;
    bool perform = true;  // run the command for real (as the administrator would)
    Result run(const std::vector<std::string>& arguments) override {
        calls.push_back(arguments);
        // With a non-zero status the disk stays as it was, which lets a test check that a refused
        // or dismissed request leaves nothing installed.
        if (perform && status == 0) {
            // The list is program, flags, "--", target, link: index 3 is what the link points to
            // and index 4 is the link itself.
            if (arguments[0] == "/bin/ln") {  // -sfn: replaces what is there
                // create_symlink fails on an existing path, so the old entry goes first.
                // fs::remove takes away a link and not its target, and a missing path is no error.
                fs::remove(arguments[4]);
                fs::create_symlink(arguments[3], arguments[4]);
            }
            if (arguments[0] == "/bin/rm")
                fs::remove(arguments[3]);
        }
        return {status, status == 0 ? "" : "Not authorized"};
    }
};

// Holds the folders and the scripted answers. make() copies pathVariable and the runner pointer,
// so set those before calling it; systemAllowed, systemWritable and answers are read through the
// fixture when the installer asks, so later changes still count.
struct InstallerFixture : ::testing::Test {
    // Declared first because the paths below are built from it.
    tidewick::testing::ScratchFolder folder{"cli-installer"};
    fs::path system = folder.path() / "usr-local-bin";
    fs::path home = folder.path() / "home";
    fs::path tool = folder.path() / "copy" / "libexec" / "tidewick" / "tidewick";
    std::vector<InstallerAlert> shown;
    std::vector<int> answers;  // per dialog with several buttons; alerts take 0
    std::shared_ptr<RecordingRunner> runner = std::make_shared<RecordingRunner>();
    std::optional<std::string> pathVariable = std::string("/usr/bin:/bin");
    bool systemAllowed = true;
    bool systemWritable = true;

    InstallerFixture() {
        fs::create_directories(system);
        fs::create_directories(home);
        fs::create_directories(tool.parent_path());
        std::ofstream(tool) << "#!/bin/sh\n";
        fs::permissions(tool, fs::perms::owner_all);
    }
    std::unique_ptr<CLIInstaller> make() {
        CLIInstaller::Options options;
        options.systemDirectory = system.string();
        options.home = home.string();
        options.toolPath = tool.string();
        options.pathVariable = pathVariable;
        options.runner = runner;
        options.systemLinkAllowed = [this](const std::string&) { return systemAllowed; };
        options.writable = [this](const std::string&) { return systemWritable; };
        // Alerts with fewer than two buttons do not use up an answer. With answers {1}, the choice
        // dialog gets 1 and a following one-button alert gets 0. Once the answers run out, the
        // reply is 0, the first button.
        options.dialogs = [this](const InstallerAlert& alert) {
            shown.push_back(alert);
            if (alert.buttons.size() < 2 || answers.empty())
                return 0;
            const int answer = answers.front();
            answers.erase(answers.begin());
            return answer;
        };
        // The callbacks capture the fixture, so the installer must not outlive it.
        return std::make_unique<CLIInstaller>(options);
    }
    std::string systemLink() const { return (system / "tidewick").string(); }
    std::string userLink() const { return (home / ".local" / "bin" / "tidewick").string(); }
};

// The default fixture has a writable system folder and no earlier link, the one case here where
// install() goes ahead without asking.
TEST_F(InstallerFixture, WritableSystemFolderInstallsWithoutADialog) {
    auto installer = make();
    EXPECT_FALSE(installer->installedPath());
    installer->install();
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(installer->installedPath(), systemLink());
    EXPECT_EQ(fs::read_symlink(systemLink()), tool);
    installer->uninstall();
    // symlink_status looks at the link itself. A plain exists() follows it and would also be false
    // for a link left behind with its target gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(systemLink())));
    EXPECT_FALSE(installer->installedPath());
}

// A regular file at the system path rules that place out even though the folder is writable. The
// choice therefore has two buttons, and answer 0 means the home folder here, while it means the
// system folder in the three-button list.
TEST_F(InstallerFixture, AForeignFileIsNeverTouched) {
    std::ofstream(systemLink()) << "someone else's";
    answers = {0};  // "Install in ~/.local/bin"
    auto installer = make();
    installer->install();
    ASSERT_GE(shown.size(), 1u);
    EXPECT_EQ(shown[0].buttons, (QStringList{"Install in ~/.local/bin", "Cancel"}));
    EXPECT_EQ(shown[0].informative.toStdString(),
              "Another program already uses /usr/local/bin/tidewick. Tidewick can install the "
              "command in ~/.local/bin instead.");
    EXPECT_EQ(shown[0].kind, InstallerAlert::Kind::question);
    // Not on the PATH: said so, as news rather than a warning.
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].message, "Installed in ~/.local/bin");
    EXPECT_EQ(shown[1].kind, InstallerAlert::Kind::information);
    EXPECT_EQ(installer->installedPath(), userLink());
    EXPECT_EQ(installer->displayPath(), "~/.local/bin/tidewick");
    installer->uninstall();
    EXPECT_FALSE(fs::exists(fs::symlink_status(userLink())));
    // Uninstalling removes the installer's own link and leaves the other program's file a regular
    // file as before.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(systemLink())));
    EXPECT_TRUE(runner->calls.empty());
}

// Runs the install dialog through a table of starting states. With three buttons, answer 0 is the
// system folder through the administrator, 1 the home folder and 2 Cancel; with two buttons, 1 is
// Cancel.
TEST_F(InstallerFixture, TheChoiceCoversEveryState) {
    struct Case {
        std::string name;
        // May be null when the default state is what the row needs; the loop checks before calling
        // it.
        std::function<void(InstallerFixture&)> prepare;
        std::vector<int> answers;
        QStringList buttons;
        // The complete argument lists expected, so an extra privileged call fails the row as much
        // as a missing one.
        std::vector<std::vector<std::string>> privileged;
        std::optional<std::string> installed;  // "system" or "user"
        std::vector<std::string> messages;     // the alerts after the choice
    };
    // The test creates nothing at this path, so the link to it dangles. It still counts as
    // replaceable, unlike a regular file: the row expects the system button and a forced ln.
    const std::string otherTool = "/opt/Other.app/Contents/Helpers/tidewick";
    const QStringList three = {"Install in /usr/local/bin\u2026", "Install in ~/.local/bin", "Cancel"};
    const std::vector<std::string> link = {"/bin/ln", "-sfn", "--", tool.string(), systemLink()};
    // In the PATH row, the entry ends in a slash and must still match ~/.local/bin, so no alert
    // follows the choice. The dismissed row expects silence as well, while status 127 must be
    // reported.
    const std::vector<Case> cases = {
        {"stale link, administrator",
         [&](InstallerFixture& f) { fs::create_symlink(otherTool, f.systemLink()); }, {0}, three,
         {link}, "system", {}},
        {"absent, cancelled", nullptr, {2}, three, {}, std::nullopt, {}},
        {"user folder on the PATH",
         [](InstallerFixture& f) { f.pathVariable = (f.home / ".local" / "bin").string() + "/:/usr/bin"; },
         {1}, three, {}, "user", {}},
        {"user link taken",
         [](InstallerFixture& f) {
             fs::create_directories(f.home / ".local" / "bin");
             // A regular file in the link's place: the installer must report failure rather than
             // replace it.
             std::ofstream(f.userLink()) << "other";
         },
         {1}, three, {}, std::nullopt, {"Couldn't install the command in ~/.local/bin."}},
        {"prompt dismissed", [](InstallerFixture& f) { f.runner->status = PrivilegedRunner::dismissed; },
         {0}, three, {link}, std::nullopt, {}},
        {"administrator refused", [](InstallerFixture& f) { f.runner->status = 127; }, {0}, three,
         {link}, std::nullopt, {"Couldn't change /usr/local/bin."}},
        {"a copy others can change", [](InstallerFixture& f) { f.systemAllowed = false; }, {1},
         {"Install in ~/.local/bin", "Cancel"}, {}, std::nullopt, {}},
    };
    // The rows share one fixture, so what an earlier row changed, on disk or in the members, is
    // put back before the next one prepares its state.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(system);
        fs::remove_all(home);
        fs::create_directories(home);
        fs::create_directories(system);
        shown.clear();
        runner = std::make_shared<RecordingRunner>();
        pathVariable = std::string("/usr/bin:/bin");
        systemAllowed = true;
        // With a writable folder the installer could link at once, and the rows that expect a
        // choice or a privileged call would not reach it.
        systemWritable = false;  // /usr/local/bin as a user finds it
        if (c.prepare)
            c.prepare(*this);
        answers = c.answers;
        // Made after prepare() because make() copies the PATH value that a row may have replaced.
        auto installer = make();
        installer->install();
        ASSERT_GE(shown.size(), 1u);
        EXPECT_EQ(shown[0].message, "Install the tidewick command");
        EXPECT_EQ(shown[0].buttons, c.buttons);
        EXPECT_EQ(runner->calls, c.privileged);
        if (!c.installed)
            EXPECT_FALSE(installer->installedPath());
        else
            EXPECT_EQ(installer->installedPath(), *c.installed == "system" ? systemLink() : userLink());
        // The first alert is the choice itself, checked above, so collecting starts at index 1. A
        // row with an empty list thus demands that nothing more was said.
        std::vector<std::string> messages;
        for (std::size_t i = 1; i < shown.size(); ++i)
            messages.push_back(shown[i].message.toStdString());
        EXPECT_EQ(messages, c.messages);
    }
}

// With a link in both places the system one is reported, yet a single uninstall() must clear both;
// otherwise the command would still be found in the home folder.
TEST_F(InstallerFixture, BothLinksInstalledShowTheSystemOneAndBothGo) {
    fs::create_directories(home / ".local" / "bin");
    fs::create_symlink(tool, systemLink());
    fs::create_symlink(tool, userLink());
    auto installer = make();
    EXPECT_EQ(installer->installedPath(), systemLink());
    installer->uninstall();
    EXPECT_FALSE(fs::exists(fs::symlink_status(systemLink())));
    EXPECT_FALSE(fs::exists(fs::symlink_status(userLink())));
}

// The tool is removed before the installer is made. The lone alert shows that the check comes
// before any choice of folder, and that no dangling link is created.
TEST_F(InstallerFixture, AMissingToolIsSaidAndNothingElse) {
    fs::remove(tool);
    auto installer = make();
    installer->install();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].message, "The command-line tool is missing from this copy of Tidewick.");
    EXPECT_FALSE(fs::exists(fs::symlink_status(systemLink())));
}

// Puts one script on the PATH and another outside it, then runs the second by its full path. The
// note file that appears tells which of them was started.
TEST(PkexecRunner, RunsThePkexecAtItsPlaceNeverOneOnTheSearchPath) {
    tidewick::testing::ScratchFolder folder{"pkexec"};
    // Each stand-in notes its arguments in a file named after it.
    const auto standIn = [&](const fs::path& program, const std::string& note) {
        fs::create_directories(program.parent_path());
        std::ofstream(program) << "#!/bin/sh\necho \"$@\" >" << (folder.path() / note).string()
                               << "\n";
        fs::permissions(program, fs::perms::owner_all);
    };
    standIn(folder.path() / "bin" / "pkexec", "decoy");
    standIn(folder.path() / "sbin" / "pkexec", "placed");
    // Kept so that the search path can be put back before the expectations, whatever their
    // outcome.
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (folder.path() / "bin").c_str(), 1);
    const auto result =
        pkexecRunner(folder.path() / "sbin" / "pkexec")->run({"/bin/rm", "-f", "x"});
    ::setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(fs::exists(folder.path() / "placed"));
    EXPECT_FALSE(fs::exists(folder.path() / "decoy"));
    // A bare name would need a search through PATH, so the factory returns no runner for it.
    EXPECT_EQ(pkexecRunner("pkexec"), nullptr);
    EXPECT_TRUE(fs::path(pkexecProgram).is_absolute());
}

}  // namespace
}  // namespace tidewick::app
