/*
 * Checks how a text becomes something to send, which texts count as a link, and how dated names
 * are built. OutgoingText::plan is the centre: it writes the text into a folder of its own under
 * the outbox, then returns the path together with the description to announce. The tests read both
 * back and compare them with each other and with the disk. A fixed instant and explicit time zones
 * keep the expected names the same on any machine.
 */
#include "kit/engine/outgoing_text.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "kit/common/tests/scratch_folder.h"
#include "kit/engine/paste_naming.h"

namespace tidewick {
namespace {

namespace fs = std::filesystem;

// 7 May 2024, 09:05:07 UTC.
constexpr double kSeventhOfMay = 1715072707.0;

// Outbox is only a path at first. Tests that call plan straight away therefore also show that it
// creates the missing folders.
class OutgoingTextScratch : public ::testing::Test {
protected:
    // Binary mode keeps the bytes as written, so the comparison with the planned text is exact. A
    // file that can't be opened reads as an empty string.
    static std::string contents(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Must stay declared before outbox, whose initialiser calls scratch.path().
    testing::ScratchFolder scratch{"outbox"};
    fs::path outbox = scratch.path() / "Outbox";
};

TEST_F(OutgoingTextScratch, InlineUpToTheLimitThenAFile) {
    std::string accents;
    // The limit counts bytes, not characters: 32,768 accents of two bytes make 65,536.
    for (std::size_t i = 0; i < OutgoingText::inlineLimit / 2; ++i)
        accents += "\u00E9";  // two bytes each: exactly the limit
    // An odd limit would leave the text one byte short and the boundary untested, so the test
    // stops here.
    ASSERT_EQ(accents.size(), OutgoingText::inlineLimit);

    const auto message =
        OutgoingText::plan(accents, outbox, timestampFromUnix(kSeventhOfMay), "UTC");
    EXPECT_EQ(OutgoingText::kind(accents), OutgoingText::Kind::message);
    EXPECT_EQ(message.dto.fileName, message.dto.id + ".txt");
    EXPECT_EQ(message.dto.preview, accents);
    EXPECT_EQ(message.dto.size, 65'536);
    EXPECT_EQ(message.dto.fileType, "text/plain");
    EXPECT_FALSE(message.dto.tidewick);
    EXPECT_FALSE(message.dto.metadata);
    EXPECT_TRUE(message.dto.isTextMessage());
    // The folder is named after the id, which keeps equal file names apart.
    EXPECT_EQ(message.url, outbox / message.dto.id / message.dto.fileName);
    EXPECT_EQ(contents(message.url), accents);
    // Texts may hold secrets: only their owner reads them.
    struct stat info {};
    ASSERT_EQ(::stat(message.url.c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also holds and leaves the permissions.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(message.url.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // One byte past the limit turns the message into a dated file without a preview.
    const std::string longer = accents + "x";
    const auto file = OutgoingText::plan(longer, outbox, timestampFromUnix(kSeventhOfMay), "UTC");
    EXPECT_EQ(OutgoingText::kind(longer), OutgoingText::Kind::textFile);
    EXPECT_EQ(file.dto.fileName, "Text 2024-05-07 at 09.05.07.txt");
    EXPECT_FALSE(file.dto.preview);
    EXPECT_EQ(file.dto.size, 65'537);
    EXPECT_EQ(contents(file.url), longer);
}

TEST_F(OutgoingTextScratch, TwoTextsNeverShareAFolder) {
    const auto now = timestampFromUnix(kSeventhOfMay);
    const std::string big(OutgoingText::inlineLimit + 1, 'a');
    const auto first = OutgoingText::plan(big, outbox, now, "UTC");
    const auto second = OutgoingText::plan(big, outbox, now, "UTC");
    // Same text and same instant give the same name, so only the folder can make the paths differ.
    EXPECT_EQ(first.dto.fileName, second.dto.fileName);
    EXPECT_NE(first.url, second.url);
}

TEST_F(OutgoingTextScratch, EmptyTextAndUnwritableOutbox) {
    const auto now = timestampFromUnix(kSeventhOfMay);
    try {
        OutgoingText::plan("", outbox, now);
        FAIL() << "an empty text was planned";
    } catch (const OutgoingPlanner::PlanError& error) {
        // Comparing the caught value pins the exact error, where EXPECT_THROW would check just its
        // type.
        EXPECT_EQ(error, OutgoingPlanner::PlanError::nothingToSend());
    }
    // A lone space is not empty: the text is sent untrimmed.
    EXPECT_EQ(OutgoingText::plan(" ", outbox, now).dto.preview, " ");

    fs::create_directories(outbox);
    std::ofstream(outbox / "blocked") << "a file where the outbox should be";
    // No folder can be made beneath a regular file, whatever rights the test runs with.
    EXPECT_THROW(OutgoingText::plan("hello", outbox / "blocked", now), Error);
}

TEST(OutgoingTextPlaces, OutboxIsPrivateToTheUser) {
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    // Copied before setenv, which may invalidate the pointer from getenv. Afterwards saved is only
    // tested for null.
    const std::string previous = saved ? saved : "";
    ::setenv("XDG_RUNTIME_DIR", "/run/user/4242", 1);
    EXPECT_EQ(OutgoingText::defaultDirectory(), fs::path("/run/user/4242/Tidewick Outbox"));
    ::unsetenv("XDG_RUNTIME_DIR");
    const auto fallback = OutgoingText::defaultDirectory();
    EXPECT_EQ(fallback.filename(), "Tidewick Outbox");
    // The fallback may not sit directly in the shared temporary folder.
    EXPECT_NE(fallback.parent_path(), fs::temp_directory_path());
    if (saved)
        ::setenv("XDG_RUNTIME_DIR", previous.c_str(), 1);
}

TEST(TextLinkTest, OnlyOneAcceptableLink) {
    // Outer whitespace is trimmed, inner whitespace refuses the link, and schemes are matched
    // without regard to case. Characters not allowed in a link are escaped as UTF-8 bytes (U+00E9
    // becomes %C3%A9), an existing %20 is not escaped twice, and a broken escape such as %zz
    // refuses the link.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"https://example.com/a?b=c#d", "https://example.com/a?b=c#d"},
        {" \n https://example.com/ \r\n", "https://example.com/"},
        {"https://example.com/a b", std::nullopt},
        {"mailto:someone@example.com", "mailto:someone@example.com"},
        {"javascript:alert(1)", std::nullopt},
        {"FILE:///etc/passwd", std::nullopt},
        {"tidewick://send", std::nullopt},
        {"Help:anything", std::nullopt},
        {"man:ls", std::nullopt},
        {"c:\\temp", std::nullopt},
        {"1abc:thing", std::nullopt},
        {"a_b:thing", std::nullopt},
        {"https:", std::nullopt},
        {"no link here", std::nullopt},
        {"plain", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"https://example.com/caf\u00E9", "https://example.com/caf%C3%A9"},
        {"https://example.com/a%20b#x", "https://example.com/a%20b#x"},
        {"https://example.com/{x}|y", "https://example.com/%7Bx%7D%7Cy"},
        {"https://example.com/%zz", std::nullopt},
        {"https://[::1]:8080/", "https://[::1]:8080/"},
        {"x-custom+app.v2:open", "x-custom+app.v2:open"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(TextLink::url(text), expected) << text;
    // Pins the length of the list, so adding or removing a scheme means changing this number too.
    EXPECT_EQ(TextLink::blockedSchemes().size(), 27u);
}

TEST(TextLinkTest, IsWeb) {
    EXPECT_TRUE(TextLink::isWeb("https://a.b"));
    EXPECT_TRUE(TextLink::isWeb("HTTP://a.b"));
    EXPECT_FALSE(TextLink::isWeb("mailto:a@b"));
    EXPECT_FALSE(TextLink::isWeb("example.com"));
    // A scheme that merely begins with http is not web.
    EXPECT_FALSE(TextLink::isWeb("httpx://a"));
}

TEST(PasteNamingNames, DateStampsPadEveryComponent) {
    const auto date = timestampFromUnix(kSeventhOfMay);
    EXPECT_EQ(PasteNaming::timestamp(date, "UTC"), "2024-05-07 at 09.05.07");
    // Tokyo is nine hours ahead, so 09:05:07 becomes 18:05:07. New York in May is on daylight
    // time, four hours behind, which gives 05:05:07 below.
    EXPECT_EQ(PasteNaming::timestamp(date, "Asia/Tokyo"), "2024-05-07 at 18.05.07");
    EXPECT_EQ(PasteNaming::imageName(date, "UTC"), "Pasted Image 2024-05-07 at 09.05.07.png");
    EXPECT_EQ(OutgoingText::textFileName(date, "America/New_York"),
              "Text 2024-05-07 at 05.05.07.txt");
}

}  // namespace
}  // namespace tidewick
