/*
 * Pins down that the text helpers act on ASCII alone and leave other bytes as they are.
 */
#include "kit/common/ascii.h"

#include <gtest/gtest.h>

namespace tidewick {
namespace {

TEST(Ascii, LowersOnlyAsciiLetters) {
    EXPECT_EQ(ascii::lowercased("HTTPS+Tidewick-1.Z"), "https+tidewick-1.z");
    // C3 84 is a UTF-8 capital letter with an umlaut; its bytes must survive while the X beside it
    // is lowered.
    EXPECT_EQ(ascii::lowercased("\xC3\x84X"), "\xC3\x84x");
    EXPECT_EQ(ascii::uppercased("content-type \xC3\xA4"), "CONTENT-TYPE \xC3\xA4");
}

TEST(Ascii, ComparesIgnoringCase) {
    EXPECT_TRUE(ascii::startsWithIgnoringCase("HTTP://host", "http://"));
    // A text shorter than the prefix is no match, even though all it has agrees.
    EXPECT_FALSE(ascii::startsWithIgnoringCase("HTTP:", "http://"));
    EXPECT_TRUE(ascii::startsWithIgnoringCase("::FFFF:1.2.3.4", "::ffff:"));
    EXPECT_TRUE(ascii::equalsIgnoringCase("Content-Length", "content-LENGTH"));
    EXPECT_FALSE(ascii::equalsIgnoringCase("Content-Length", "Content-Lengths"));
}

TEST(Ascii, TrimsOnlySpacesAndTabs) {
    EXPECT_EQ(ascii::trimSpacesAndTabs(" \t 12 \t"), "12");
    // Line breaks are not trimmed.
    EXPECT_EQ(ascii::trimSpacesAndTabs("\n12\r"), "\n12\r");
    EXPECT_EQ(ascii::trimSpacesAndTabs(" \t "), "");
}

TEST(Ascii, ReadsHexDigits) {
    EXPECT_EQ(ascii::hexDigitValue('0'), 0);
    EXPECT_EQ(ascii::hexDigitValue('a'), 10);
    EXPECT_EQ(ascii::hexDigitValue('F'), 15);
    // -1 marks a character that is no hex digit, as 0 is a real value.
    EXPECT_EQ(ascii::hexDigitValue('g'), -1);
    EXPECT_TRUE(ascii::isAscii("plain"));
    EXPECT_FALSE(ascii::isAscii("caf\xC3\xA9"));
}

}  // namespace
}  // namespace tidewick
