/*
 * Checks where the application keeps its files and what its signals are called. The directories
 * derive from XDG_DATA_HOME, or from HOME when that is unusable, and are worked out anew at each
 * call, which lets a test change the environment between two checks. Asking for a path must not
 * create anything on disk. Signal names and identifiers are held to the D-Bus name rules.
 */
#include "kit/foundations/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>

#include "kit/common/tests/scoped_environment.h"

namespace tidewick {
namespace {
namespace fs = std::filesystem;

using testing::ScopedEnvironment;

TEST(TidewickPaths, SupportFilesLieUnderTheDataHome) {
    ScopedEnvironment environment;
    environment.set("XDG_DATA_HOME", "/srv/data");
    EXPECT_EQ(TidewickPaths::supportDirectory(), fs::path("/srv/data/Tidewick"));
    EXPECT_EQ(TidewickPaths::historyFile(), fs::path("/srv/data/Tidewick/history.jsonl"));
    EXPECT_EQ(TidewickPaths::controlSocket(), fs::path("/srv/data/Tidewick/control.sock"));
    EXPECT_EQ(TidewickPaths::automationOutbox(), fs::path("/srv/data/Tidewick/Outbox"));
    EXPECT_EQ(TidewickPaths::groupContainer(),
              fs::path("/srv/data/TWK4D5P8QZ.app.tidewick.Tidewick"));

    // Evaluated on every use, and a relative data home is ignored as the convention asks.
    environment.set("XDG_DATA_HOME", "relative/data");
    // With the relative data home ignored, the path falls back to .local/share under HOME.
    environment.set("HOME", "/home/ada");
    EXPECT_EQ(TidewickPaths::supportDirectory(), fs::path("/home/ada/.local/share/Tidewick"));
    EXPECT_EQ(TidewickPaths::groupContainer(),
              fs::path("/home/ada/.local/share/TWK4D5P8QZ.app.tidewick.Tidewick"));
    // A home passed in takes the place of HOME, here still /home/ada.
    EXPECT_EQ(TidewickPaths::groupContainer("/home/bob"),
              fs::path("/home/bob/.local/share/TWK4D5P8QZ.app.tidewick.Tidewick"));
}

TEST(TidewickPaths, NothingIsCreated) {
    // The process id makes it unlikely that this directory already exists, which would spoil the
    // check at the end.
    auto root = fs::temp_directory_path() / ("tidewick-paths-" + std::to_string(getpid()));
    ScopedEnvironment environment;
    environment.set("XDG_DATA_HOME", root.c_str());
    (void)TidewickPaths::historyFile();
    (void)TidewickPaths::controlSocket();
    (void)TidewickPaths::automationOutbox();
    (void)TidewickPaths::groupContainer();
    EXPECT_FALSE(fs::exists(root));
}

TEST(TidewickSignals, NamesAreTheBundleIdentifierAndARoleAndValidOnDBus) {
    EXPECT_EQ(TidewickSignals::handoffQueued(), "app.tidewick.Tidewick.handoffQueued");
    EXPECT_EQ(TidewickSignals::wantsDiscovery(), "app.tidewick.Tidewick.wantsDiscovery");
    // D-Bus names: two or more elements of [A-Za-z_][A-Za-z0-9_-]*, at most 255 bytes.
    const std::regex dbusName(R"([A-Za-z_][A-Za-z0-9_-]*(\.[A-Za-z_][A-Za-z0-9_-]*)+)");
    for (std::string name : {std::string(TidewickPaths::bundleIdentifier),
                             std::string(TidewickPaths::appGroupIdentifier),
                             TidewickSignals::handoffQueued(), TidewickSignals::wantsDiscovery()}) {
        EXPECT_TRUE(std::regex_match(name, dbusName)) << name;
        EXPECT_LE(name.size(), 255u);
    }
    // The group identifier is the team and bundle identifiers joined by a dot, so changing either
    // one moves the group container directory as well.
    EXPECT_EQ(std::string(TidewickPaths::appGroupIdentifier),
              std::string(TidewickPaths::teamIdentifier) + "." +
                  std::string(TidewickPaths::bundleIdentifier));
}

}  // namespace
}  // namespace tidewick
