/*
 * Checks how the download folder is read from the user-dirs.dirs file of the desktop's
 * configuration. The fixture points HOME and XDG_CONFIG_HOME at test values, and since these
 * belong to the whole process, it saves the old ones first and restores them afterwards.
 */
#include "platform/user_dirs.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdlib>
#include <fstream>

namespace tidewick::platform {
namespace {

// A config home of its own for one test, restored afterwards.
class UserDirsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tidewick-userdirs-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) {
            const char* value = std::getenv(name);
            // A variable that was unset is saved as nullopt, so that TearDown() removes it instead
            // of leaving it empty.
            saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        setenv("HOME", "/home/ada", 1);
        setenv("XDG_CONFIG_HOME", root.c_str(), 1);
    }
    void TearDown() override {
        for (auto& [name, value] : saved) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        std::filesystem::remove_all(root);
    }
    // Opening the stream truncates the file, so each case sees its own text alone.
    void write(const std::string& text) { std::ofstream(root / "user-dirs.dirs") << text; }

    std::filesystem::path root;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

TEST_F(UserDirsTest, ReadsTheDownloadEntry) {
    // Has to come before the first write(), while the folder is still empty.
    EXPECT_FALSE(downloadDirectory());  // no file
    struct Case {
        const char* text;
        std::optional<std::filesystem::path> expected;
    };
    // Among the accepted forms, an escaped quote is unescaped and the last of two entries wins.
    // $HOME with nothing behind it, relative or unquoted values and a longer variable name such as
    // $HOMEX give nothing.
    const std::vector<Case> cases = {
        {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", "/home/ada/Downloads"},
        {"# comment\n  XDG_DOWNLOAD_DIR=\"$HOME/T\\\"x\"  \n", "/home/ada/T\"x"},
        {"XDG_DOWNLOAD_DIR=\"/data/in\"\n", "/data/in"},
        {"XDG_DOWNLOAD_DIR=\"$HOME/a\"\nXDG_DOWNLOAD_DIR=\"$HOME/b\"\n", "/home/ada/b"},
        {"XDG_DOWNLOAD_DIR=\"$HOME/\"\n", std::nullopt},
        {"XDG_DOWNLOAD_DIR=\"relative\"\n", std::nullopt},
        {"XDG_DOWNLOAD_DIR=$HOME/unquoted\n", std::nullopt},
        {"XDG_DOWNLOAD_DIR=\"$HOMEX/y\"\n", std::nullopt},
        {"XDG_MUSIC_DIR=\"$HOME/Music\"\n", std::nullopt},
    };
    for (const auto& c : cases) {
        write(c.text);
        EXPECT_EQ(downloadDirectory(), c.expected) << c.text;
    }
}

}  // namespace
}  // namespace tidewick::platform
