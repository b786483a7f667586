/*
 * Checks the settings store against real files: values are written through one instance and read
 * through a new one on the same path, so an expectation passes only if the data went through the
 * disk. The steps of the first test build on each other, each later instance seeing the file as
 * the previous step left it.
 */
#include "kit/foundations/user_defaults.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "kit/common/tests/scoped_environment.h"

namespace tidewick {
namespace {

TEST(UserDefaults, TypedValuesPersistOwnerOnly) {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
    char pattern[] = "/tmp/tidewick-defaults-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path folder = pattern;
    const auto file = folder / "Tidewick" / "app.tidewick.Tidewick.json";
    {
        UserDefaults defaults(file);
        EXPECT_FALSE(defaults.value("tidewick.receive.pin"));
        EXPECT_EQ(defaults.set("tidewick.receive.pin", "1234"), std::nullopt);
        EXPECT_EQ(defaults.set("quickShare.enabled", false), std::nullopt);
        EXPECT_EQ(defaults.set("tidewick.network.port", 53317), std::nullopt);
    }
    struct stat info {};
    // Checked after the first instance is gone and before anything rewrites the file; the mask
    // leaves only the permission bits of st_mode.
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    UserDefaults again(file);
    EXPECT_EQ(again.get<std::string>("tidewick.receive.pin"), "1234");
    EXPECT_EQ(again.get<bool>("quickShare.enabled"), false);
    EXPECT_EQ(again.get<std::int64_t>("tidewick.network.port"), 53317);
    EXPECT_FALSE(again.get<bool>("tidewick.network.port"));  // a value of another type
    EXPECT_EQ(again.remove("tidewick.receive.pin"), std::nullopt);
    UserDefaults third(file);
    EXPECT_FALSE(third.value("tidewick.receive.pin"));
    EXPECT_TRUE(third.value("quickShare.enabled"));

    // A damaged file reads as an empty domain; the next write replaces it.
    std::ofstream(file) << "{not json";
    UserDefaults damaged(file);
    EXPECT_FALSE(damaged.value("quickShare.enabled"));
    EXPECT_EQ(damaged.set("a", 1), std::nullopt);
    // Reloading drops the values in memory, so the next check reads what set wrote.
    damaged.reload();
    EXPECT_EQ(damaged.get<int>("a"), 1);
    std::filesystem::remove_all(folder);
}

TEST(UserDefaults, DomainsLiveInTheConfigHome) {
    testing::ScopedEnvironment environment;
    environment.set("XDG_CONFIG_HOME", "/cfg");
    EXPECT_EQ(UserDefaults::fileFor("app.tidewick.Tidewick"), "/cfg/Tidewick/app.tidewick.Tidewick.json");
}

}  // namespace
}  // namespace tidewick
