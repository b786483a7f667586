/*
 * Checks the functions that turn receiving settings into text and judge a folder: shortened paths,
 * folder labels, the caption for accepting files and the message for an unusable folder. Each is
 * called directly with plain values, without an application or an engine. The last test also
 * touches the real file system, through the temporary folder.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/settings/settings_rules.h"

namespace tidewick::app {
namespace {

namespace fs = std::filesystem;

TEST(SettingsRules, TildePathReplacesOnlyAWholeHomeFolder) {
    struct Case {
        const char* path;
        const char* home;
        const char* shown;
    };
    // The home folder must match whole path parts, so `/home/anabel` is left alone. Paths are
    // normalised first: `/home/ana/./a/../b` becomes `/home/ana/b` and shows as `~/b`.
    const Case cases[] = {
        {"/home/ana/Downloads/Tidewick", "/home/ana", "~/Downloads/Tidewick"},
        {"/home/ana", "/home/ana/", "~"},
        {"/home/anabel/Files", "/home/ana", "/home/anabel/Files"},
        {"/srv/in", "/home/ana", "/srv/in"},
        {"/srv/in", "/", "/srv/in"},
        {"/home/ana/./a/../b", "/home/ana", "~/b"},
    };
    for (const auto& entry : cases)
        EXPECT_EQ(tildePath(entry.path, entry.home), QString::fromUtf8(entry.shown)) << entry.path;
}

TEST(SettingsRules, FolderNamesAndTheMediaOption) {
    EXPECT_EQ(folderName("/home/ana/Downloads/Tidewick"), QStringLiteral("Tidewick"));
    // A trailing slash must not yield an empty name, and the root stands for itself.
    EXPECT_EQ(folderName("/srv/in/"), QStringLiteral("in"));
    EXPECT_EQ(folderName("/"), QStringLiteral("/"));
    EXPECT_EQ(mediaFolderOption(std::nullopt), QStringLiteral("Separate Folder\u2026"));
    EXPECT_EQ(mediaFolderOption(fs::path("/home/ana/Pictures/Phone")),
              QStringLiteral("In \u201CPhone\u201D"));
}

TEST(SettingsRules, AcceptCaptionWarnsOnlyForEveryone) {
    EXPECT_FALSE(acceptCaption(AutoAcceptPolicy::off).warning);
    EXPECT_FALSE(acceptCaption(AutoAcceptPolicy::trustedDevices).warning);
    EXPECT_TRUE(acceptCaption(AutoAcceptPolicy::everyone).warning);
    EXPECT_EQ(acceptCaption(AutoAcceptPolicy::off).text,
              QStringLiteral("Ask before accepting, except from your paired computers."));
}

TEST(SettingsRules, RelativeFoldersAreRefused) {
    EXPECT_EQ(unusableFolderMessage("relative/in"),
              QStringLiteral("The folder \u201Cin\u201D doesn't exist."));
    // No value means that the folder can be used.
    EXPECT_EQ(unusableFolderMessage(fs::temp_directory_path()), std::nullopt);
}

}  // namespace
}  // namespace tidewick::app
