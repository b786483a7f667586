/*
 * Checks how the snapshot switches are parsed, matched and read from stored defaults, and how
 * environment variables override the desktop's appearance. The filter tests work on plain strings,
 * the defaults test uses a store in a temporary folder, and the appearance test replaces getenv
 * with a lookup in a map, so the process environment is neither read nor changed.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstring>
#include <map>

#include "design/appearance_environment.h"
#include "design/snapshot_switches.h"
#include "kit/foundations/user_defaults.h"

namespace tidewick {
namespace {

using Switches = QuillionSnapshotSwitches;

TEST(QuillionSnapshotSwitches, OnlyFilter) {
    using List = std::vector<std::string>;
    // Entries are split at commas and trimmed, and empty ones are dropped; a space inside an entry
    // stays, as in "a b".
    EXPECT_EQ(Switches::parseOnlyFilter("main, onboarding*"), (List{"main", "onboarding*"}));
    EXPECT_EQ(Switches::parseOnlyFilter(" ,\t, ,"), List{});
    EXPECT_EQ(Switches::parseOnlyFilter(""), List{});
    EXPECT_EQ(Switches::parseOnlyFilter("a b ,\tc"), (List{"a b", "c"}));

    const std::optional<List> filter = List{"main", "onboarding*"};
    struct Row {
        std::string_view name;
        bool wanted;
    };
    // The rows fit a name that loses a trailing -light first and then a trailing -dark:
    // main-dark-light comes down to main, but main-light-dark stops at main-light and fails. A
    // star matches any ending, including none, and case counts.
    const Row rows[] = {
        {"main-light", true},
        {"main-dark", true},
        {"main", true},
        {"onboarding", true},
        {"onboarding-step2", true},
        {"onboarding-step2-dark", true},
        {"history", false},
        {"Main", false},
        {"main-dark-light", true},
        {"main-light-dark", false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(Switches::wants(filter, row.name), row.wanted) << row.name;
    EXPECT_FALSE(Switches::wants(List{"Main"}, "main"));
    EXPECT_TRUE(Switches::wants(List{"*"}, "anything"));
    EXPECT_TRUE(Switches::wants(std::nullopt, "history"));
    // An empty list lets everything through, just as no filter does, so a filter of nothing but
    // commas excludes nothing.
    EXPECT_TRUE(Switches::wants(List{}, "history"));
}

TEST(QuillionSnapshotSwitches, ReadFromTheDefaults) {
    char pattern[] = "/tmp/tidewick-snapshot-switches-XXXXXX";
    // mkdtemp writes the final name into the array, which therefore cannot be a string literal.
    // ASSERT ends the test here on failure, before the folder is used or removed.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path folder = pattern;
    UserDefaults defaults(folder / "defaults.json");
    auto none = Switches::read(defaults);
    EXPECT_FALSE(none.requestedDirectory);
    EXPECT_FALSE(none.onlyFilter);
    EXPECT_FALSE(none.active);
    defaults.set(Switches::directoryKey, "/tmp/shots");
    defaults.set(Switches::onlyKey, "main,");
    defaults.set(Switches::activeKey, true);
    auto set = Switches::read(defaults);
    EXPECT_EQ(set.requestedDirectory, std::filesystem::path("/tmp/shots"));
    EXPECT_EQ(set.onlyFilter, std::vector<std::string>{"main"});
    EXPECT_TRUE(set.active);
    defaults.set(Switches::activeKey, "yes");  // a value of the wrong type reads as the default
    EXPECT_FALSE(Switches::read(defaults).active);
    std::filesystem::remove_all(folder);
}

TEST(AppearanceOverrides, EnvironmentLaidOverTheDesktop) {
    std::map<std::string, std::string> variables;
    // The map is captured by reference, so assigning to variables changes what the next
    // fromEnvironment call finds.
    auto lookup = [&](const char* name) -> const char* {
        auto it = variables.find(name);
        return it == variables.end() ? nullptr : it->second.c_str();
    };
    const AppearanceEnvironment desktop{true, false, true, false};
    EXPECT_EQ(AppearanceOverrides::fromEnvironment(lookup).over(desktop), desktop);
    // Each of the four values is the opposite of the desktop's, so an override that was not
    // applied would show.
    variables = {{"TIDEWICK_APPEARANCE", "light"},
                 {"TIDEWICK_INCREASE_CONTRAST", "1"},
                 {"TIDEWICK_REDUCE_MOTION", "off"},
                 {"TIDEWICK_REDUCE_TRANSPARENCY", "yes"}};
    EXPECT_EQ(AppearanceOverrides::fromEnvironment(lookup).over(desktop),
              (AppearanceEnvironment{false, true, false, true}));
    // A value that is not understood, such as "maybe", leaves the desktop's setting in force, just
    // like a variable that is not set.
    variables = {{"TIDEWICK_APPEARANCE", "Dark"}, {"TIDEWICK_REDUCE_MOTION", "maybe"}};
    EXPECT_EQ(AppearanceOverrides::fromEnvironment(lookup).over(desktop), desktop);
    variables = {{"TIDEWICK_APPEARANCE", "dark"}};
    EXPECT_TRUE(AppearanceOverrides::fromEnvironment(lookup).over({}).dark);
}

}  // namespace
}  // namespace tidewick
