/*
 * Checks that standardizedPath() tidies a path by its text and leaves a tilde alone, and that
 * expandingTilde() replaces only a leading ~ that stands for the user's own HOME.
 */
#include "kit/foundations/standard_path.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tidewick {
namespace {

TEST(StandardPath, ResolvesComponentsLexically) {
    // At the root a surplus .. is dropped, while a relative path keeps the leading .. it cannot
    // resolve.
    const std::pair<const char*, const char*> cases[] = {
        {"/a//b/./c/", "/a/b/c"},
        {"/a/b/../../..", "/"},
        {"/", "/"},
        {"//", "/"},
        {"/a/./../b", "/b"},
        {"a/../b", "b"},
        {"a/..", "."},
        {"", "."},
        {"../x/./y/..", "../x"},
        {"../../a/../b", "../../b"},
        {"~/a/../b", "~/b"},  // no tilde expansion here
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(standardizedPath(path), expected) << path;
}

TEST(StandardPath, ExpandsOnlyTheUsersOwnTilde) {
    const char* home = std::getenv("HOME");
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(expandingTilde("~"), home);
    EXPECT_EQ(expandingTilde("~/a"), std::string(home) + "/a");
    EXPECT_EQ(expandingTilde("~bob/a"), "~bob/a");
    EXPECT_EQ(expandingTilde("a/~"), "a/~");
}

}  // namespace
}  // namespace tidewick
