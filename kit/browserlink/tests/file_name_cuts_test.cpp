// Every place that cuts a peer's file name to the 255-byte limit, on names whose first
// character alone is longer than what is left: each keeps a visible name, never an empty or
// hidden one.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kit/browserlink/upload_writer.h"
#include "kit/common/text.h"
#include "kit/quickshare/file_receiver.h"
#include "kit/receive/receive_path_planner.h"

namespace tidewick {
namespace {

// "a" and `accents` combining acute accents: one character of 1 + 2 * accents bytes.
std::string accented(int accents) {
    std::string text = "a";
    for (int i = 0; i < accents; ++i)
        text += "\xCC\x81";
    return text;
}

TEST(FileNameCuts, OneLongCharacterKeepsAVisibleName) {
    struct Caller {
        const char* name;
        std::function<std::vector<std::string>(const std::string&)> names;
    };
    const Caller callers[] = {
        {"browser link upload",
         [](const std::string& offered) {
             return std::vector{BrowserLinkNaming::sanitizedFileName(offered)};
         }},
        {"receive path",
         [](const std::string& offered) {
             return std::vector{ReceivePathPlanner::components(offered).back()};
         }},
        {"receive candidate",
         [](const std::string& offered) {
             return std::vector{
                 ReceivePathPlanner::candidate(ReceivePathPlanner::components(offered).back(), 12)};
         }},
        {"quick share file",
         [](const std::string& offered) {
             return std::vector{QSFileNames::sanitizedFileName(offered)};
         }},
        {"quick share candidate",
         [](const std::string& offered) {
             return std::vector{
                 QSFileNames::candidate(QSFileNames::sanitizedFileName(offered), 12)};
         }},
    };
    const std::string offered[] = {
        accented(200),
        accented(200) + ".txt",
        "folder/" + accented(127) + ".pdf",  // 255 bytes of character, nothing left for the rest
        accented(1000) + "b.jpeg",
    };
    for (const auto& caller : callers) {
        for (const auto& name : offered) {
            for (const auto& cut : caller.names(name)) {
                SCOPED_TRACE(std::string(caller.name) + ": " + cut);
                EXPECT_FALSE(cut.empty());
                EXPECT_NE(cut.front(), '.');
                EXPECT_TRUE(cut.starts_with("a\xCC\x81"));
                EXPECT_LE(cut.size(), 255u);
                EXPECT_TRUE(isValidUtf8(cut));
            }
        }
    }
}

}  // namespace
}  // namespace tidewick
