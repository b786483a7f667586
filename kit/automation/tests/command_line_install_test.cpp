/*
 * Checks how the command-line tool's link is judged, made and removed, using real files in a fresh
 * temporary folder, and runs the generated shell commands in a real shell to see their effect. The
 * fixture lays out a stand-alone build tree with a helper and picks a link path whose folder does
 * not exist yet. Tests plant something at that path, act, and then look at the disk. Cases within
 * a test share the path, so each has to clear it before the next is planted.
 */
#include "kit/automation/command_line_install.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "kit/common/tests/command_output.h"

namespace tidewick {
namespace {

namespace fs = std::filesystem;
using State = CLIInstall::LinkState;
using testing::runCommand;

class CLIInstallTest : public ::testing::Test {
protected:
    CLIInstallTest() {
        // mkdtemp writes the chosen name over the X's, so it needs a writable array and not a
        // string literal.
        char name[] = "/tmp/twk-install-XXXXXX";
        root_ = ::mkdtemp(name);
        helper_ = (root_ / "Tidewick" / "cli" / "tidewick").string();
        fs::create_directories(fs::path(helper_).parent_path());
        std::ofstream(helper_) << "#!/bin/sh\n";
        // Nothing creates home/.local/bin here: the first `link` call has to make the folder
        // itself.
        link_ = (root_ / "home" / ".local" / "bin" / "tidewick").string();
    }
    ~CLIInstallTest() override {
        // The overload with an error code does not throw on a failed removal; an exception leaving
        // a destructor would end the whole test program.
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    // Makes a link holding exactly `destination`, which need not exist. create_symlink throws when
    // something is already at `link_`, so the path must be free.
    void plant(const std::string& destination) {
        fs::create_directories(fs::path(link_).parent_path());
        fs::create_symlink(destination, link_);
    }

    fs::path root_;
    std::string helper_;
    std::string link_;
};

TEST_F(CLIInstallTest, LinksIntoAMissingFolderAndRemovesOnlyItsLink) {
    EXPECT_EQ(CLIInstall::state(link_, helper_), State::absent());
    CLIInstall::unlink(link_, helper_);  // nothing to do

    CLIInstall::link(link_, helper_);
    EXPECT_EQ(fs::read_symlink(link_).string(), helper_);  // written as given
    EXPECT_EQ(CLIInstall::state(link_, helper_), State::installed());
    CLIInstall::link(link_, helper_);  // already there: nothing changes
    EXPECT_EQ(runCommand("readlink " + CLIInstall::shellQuote(link_)).output, helper_ + "\n");

    CLIInstall::unlink(link_, helper_);
    // symlink_status looks at the link itself. Plain exists(link_) would follow it and report a
    // dangling link as missing, which would hide a link left behind.
    EXPECT_FALSE(fs::exists(fs::symlink_status(link_)));
}

TEST_F(CLIInstallTest, JudgesLinksByTheirStandardisedDestination) {
    // Two other spellings of the helper's path. The relative one counts from root/home/.local/bin,
    // so three ".." lead back to the root and from there to Tidewick/cli/tidewick.
    const std::string sameWays[] = {
        root_.string() + "//Tidewick/./cli/../cli/tidewick",
        "../../../Tidewick/cli/tidewick",  // relative to the link's folder
    };
    for (const auto& destination : sameWays) {
        plant(destination);
        EXPECT_EQ(CLIInstall::state(link_, helper_), State::installed()) << destination;
        // A link that already leads to the helper counts as installed, so `link` leaves its text
        // as it was instead of writing the plain path.
        CLIInstall::link(link_, helper_);
        EXPECT_EQ(fs::read_symlink(link_).string(), destination);
        fs::remove(link_);
    }

    struct Case {
        std::string destination;
        State state;
    };
    // A stale state carries the standardised destination: "/./" is dropped and
    // "../../../old-build" becomes root/old-build. That folder is not created, so a dangling link
    // can still be stale. The name is compared with its case: "Tidewick" in a Helpers folder is
    // foreign where "tidewick" is stale.
    const Case cases[] = {
        {"/Applications/Other Copy.app/Contents/Helpers/./tidewick",
         State::stale("/Applications/Other Copy.app/Contents/Helpers/tidewick")},
        {"/opt/tidewick-old/libexec/tidewick/tidewick", State::stale("/opt/tidewick-old/libexec/tidewick/tidewick")},
        {"../../../old-build/cli/tidewick", State::stale(root_.string() + "/old-build/cli/tidewick")},
        {"/Applications/Other.app/Contents/Helpers/Tidewick", State::foreign()},
        {"/usr/bin/python3", State::foreign()},
        {"/nowhere/at/all", State::foreign()},
    };
    for (const auto& test : cases) {
        plant(test.destination);
        EXPECT_EQ(CLIInstall::state(link_, helper_), test.state) << test.destination;
        fs::remove(link_);
    }
}

TEST_F(CLIInstallTest, ReplacesStaleLinksAndNeverTouchesAnythingElse) {
    plant("/Applications/Old.app/Contents/Helpers/tidewick");
    CLIInstall::link(link_, helper_);
    EXPECT_EQ(CLIInstall::state(link_, helper_), State::installed());
    fs::remove(link_);

    // `unlink` takes away a stale link too, not just one that leads to the current helper.
    plant("/Applications/Old.app/Contents/Helpers/tidewick");
    CLIInstall::unlink(link_, helper_);
    EXPECT_FALSE(fs::exists(fs::symlink_status(link_)));

    // A program, a folder and a link to another program stay as they are.
    const auto check = [&](const std::string& what) {
        // For something foreign the two calls differ: `link` must throw file_exists so the caller
        // learns that nothing was installed, while `unlink` returns quietly and leaves it there.
        EXPECT_EQ(CLIInstall::state(link_, helper_), State::foreign()) << what;
        try {
            CLIInstall::link(link_, helper_);
            // Reached only when `link` returned without throwing.
            ADD_FAILURE() << what << " was replaced";
        } catch (const fs::filesystem_error& error) {
            EXPECT_EQ(error.code(), std::make_error_code(std::errc::file_exists)) << what;
        }
        CLIInstall::unlink(link_, helper_);
        EXPECT_TRUE(fs::exists(fs::symlink_status(link_))) << what;
    };
    // The folder made by the last `plant` is still there, since `unlink` took just the link; the
    // stream could not create the file without it.
    std::ofstream(link_) << "another program";
    check("a file");
    EXPECT_EQ(runCommand("cat " + CLIInstall::shellQuote(link_)).output, "another program");
    fs::remove(link_);
    fs::create_directory(link_);
    check("a folder");
    fs::remove(link_);
    plant("/usr/bin/python3");
    check("a link to another program");
    EXPECT_EQ(fs::read_symlink(link_), "/usr/bin/python3");
}

TEST_F(CLIInstallTest, QuotesForAPosixShell) {
    EXPECT_EQ(CLIInstall::shellQuote("plain text"), "'plain text'");
    // A single quote cannot stand inside single quotes, so the quoting is closed, an escaped quote
    // added and the quoting reopened: it's becomes 'it' then \' then 's'.
    EXPECT_EQ(CLIInstall::shellQuote("it's"), "'it'\\''s'");
    // A round trip through a real shell: printf %s adds no newline, so the output must equal the
    // text byte for byte. Substitutions, backslashes and separators have to arrive as plain
    // characters.
    for (const std::string text : {"it's", "'", "''", "a b\nc", "$(touch /tmp/pwned) `x` \\ \" ;|&", ""}) {
        EXPECT_EQ(runCommand("printf %s " + CLIInstall::shellQuote(text)).output, text) << text;
    }
}

TEST_F(CLIInstallTest, PrivilegedCommandsKeepOtherProgramsInPlace) {
    const std::string system = std::string(CLIInstall::systemDirectory) + "/tidewick";
    // The link is made when the path is a link or when nothing is there. The -L test is needed
    // because -e follows links and is false for a dangling one. With -n, ln replaces a link to a
    // folder instead of writing inside that folder.
    EXPECT_EQ(CLIInstall::privilegedInstallCommand(system, "/opt/Tide wick/libexec/tidewick/tidewick"),
              "/bin/mkdir -p '/usr/local/bin' && { [ -L '/usr/local/bin/tidewick' ] || "
              "[ ! -e '/usr/local/bin/tidewick' ]; } && /bin/ln -sfn '/opt/Tide wick/libexec/tidewick/tidewick' "
              "'/usr/local/bin/tidewick'");
    EXPECT_EQ(CLIInstall::privilegedUninstallCommand(system),
              "[ ! -L '/usr/local/bin/tidewick' ] || /bin/rm -f '/usr/local/bin/tidewick'");

    // Run here in a temporary folder, the commands act as `link` and `unlink` do.
    const auto sh = [](const std::string& command) { return runCommand("sh -c " + CLIInstall::shellQuote(command)).status; };
    // The space and the quote in the path test two layers of quoting: the command quotes the path,
    // and `sh` quotes the whole command again.
    const std::string link = root_.string() + "/sys bin/it's/tidewick";
    EXPECT_EQ(sh(CLIInstall::privilegedInstallCommand(link, helper_)), 0);
    EXPECT_EQ(CLIInstall::state(link, helper_), State::installed());
    EXPECT_EQ(sh(CLIInstall::privilegedInstallCommand(link, helper_)), 0);  // replaces our link
    EXPECT_EQ(sh(CLIInstall::privilegedUninstallCommand(link)), 0);
    EXPECT_EQ(CLIInstall::state(link, helper_), State::absent());

    std::ofstream(link) << "another program";
    // A regular file is neither a link nor absent, so the && chain stops before ln with a failure
    // status. The uninstall command succeeds in the same case, because "not a link" already
    // satisfies its first test.
    EXPECT_NE(sh(CLIInstall::privilegedInstallCommand(link, helper_)), 0);
    EXPECT_EQ(sh(CLIInstall::privilegedUninstallCommand(link)), 0);
    EXPECT_EQ(runCommand("cat " + CLIInstall::shellQuote(link)).output, "another program");
}

TEST_F(CLIInstallTest, FindsFoldersOnTheSearchPath) {
    EXPECT_EQ(CLIInstall::userDirectory("/home/zoe"), "/home/zoe/.local/bin");
    // Entries are compared as whole standardised folders: an empty entry is passed over, and a
    // trailing slash, "/./" or "//" makes no difference. A parent folder on the path, as in the
    // third check, does not count.
    EXPECT_TRUE(CLIInstall::isOnPath("/home/zoe/.local/bin", "/usr/bin::/home/zoe/.local/bin/:/bin"));
    EXPECT_TRUE(CLIInstall::isOnPath("/home/zoe/.local/bin/", "/home/zoe/./.local//bin"));
    EXPECT_FALSE(CLIInstall::isOnPath("/home/zoe/.local/bin", "/usr/bin:/home/zoe/.local"));
    EXPECT_FALSE(CLIInstall::isOnPath("/usr/bin", std::nullopt));
    EXPECT_FALSE(CLIInstall::isOnPath("/usr/bin", ""));
}

TEST_F(CLIInstallTest, FindsTheToolBesideTheApplication) {
    // Build tree: <build>/app/tidewick-app and <build>/cli/tidewick.
    EXPECT_EQ(CLIInstall::helperPath(root_ / "Tidewick" / "app" / "tidewick-app"), helper_);
    // Install tree: <prefix>/bin/tidewick-app and <prefix>/libexec/tidewick/tidewick.
    const auto installed = root_ / "prefix" / "libexec" / "tidewick" / "tidewick";
    fs::create_directories(installed.parent_path());
    std::ofstream(installed) << "#!/bin/sh\n";
    EXPECT_EQ(CLIInstall::helperPath(root_ / "prefix" / "bin" / "tidewick-app"), installed.string());
    // Neither layout has a tool under "elsewhere", so the answer is nullopt and not a path that
    // leads nowhere.
    EXPECT_EQ(CLIInstall::helperPath(root_ / "elsewhere" / "bin" / "tidewick-app"), std::nullopt);
}

}  // namespace
}  // namespace tidewick
