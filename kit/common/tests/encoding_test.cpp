#include "kit/common/encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "kit/common/random.h"

namespace tidewick {
namespace {

TEST(Base64, Rfc4648Vectors) {
    struct Case {
        std::string_view plain, base64, base64url;
    };
    const Case cases[] = {
        {"", "", ""},
        {"f", "Zg==", "Zg"},
        {"fo", "Zm8=", "Zm8"},
        {"foo", "Zm9v", "Zm9v"},
        {"foob", "Zm9vYg==", "Zm9vYg"},
        {"fooba", "Zm9vYmE=", "Zm9vYmE"},
        {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
        // Bytes that land on the two symbols where the alphabets differ.
        {"\xfb\xff\xbf", "+/+/", "-_-_"},
        {std::string_view("\x00\x00\x00", 3), "AAAA", "AAAA"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.base64));
        EXPECT_EQ(base64Encode(asBytes(c.plain)), c.base64);
        EXPECT_EQ(base64Decode(c.base64), toBytes(c.plain));
        EXPECT_EQ(base64UrlEncode(asBytes(c.plain)), c.base64url);
        EXPECT_EQ(base64UrlDecode(c.base64url), toBytes(c.plain));
    }
}

TEST(Base64, RoundTripsEveryLengthAndByte) {
    SeededRandom random(7);
    for (std::size_t length = 0; length < 70; ++length) {
        Bytes bytes(length);
        for (auto& b : bytes) {
            b = static_cast<std::uint8_t>(random.next());
        }
        EXPECT_EQ(base64Decode(base64Encode(bytes)), bytes) << length;
        EXPECT_EQ(base64UrlDecode(base64UrlEncode(bytes)), bytes) << length;
    }
    Bytes all(256);
    for (std::size_t i = 0; i < all.size(); ++i) {
        all[i] = static_cast<std::uint8_t>(i);
    }
    EXPECT_EQ(base64Decode(base64Encode(all)), all);
    EXPECT_EQ(base64UrlDecode(base64UrlEncode(all)), all);
}

TEST(Base64, StrictDecodingRejects) {
    const std::string_view rejected[] = {
        "Zg",        // padding missing
        "Zg=",       // padding short
        "Zm9",       // length not a multiple of 4
        "Zg===",     // too much padding
        "Z===",      // a lone symbol cannot hold a byte
        "====",      // padding only
        "Zg==Zg==",  // padding in the middle
        "Z=g=",      // padding between symbols
        "Zm9v====",  // padding where none is needed
        "Zh==",      // unused bits set (0x66 would be "Zg==")
        "Zm9=",      // unused bits set (0x66 0x6f would be "Zm8=")
        "Zm9v\n",    // whitespace
        " Zm9v",     //
        "Zm 9v",     //
        "Zm9v\r\nZm9v",
        "-_-_",      // URL alphabet
        "Zm9v\xff",  // outside ASCII
        std::string_view("Zm\0v", 4),
    };
    for (const auto text : rejected) {
        EXPECT_EQ(base64Decode(text), std::nullopt) << '"' << text << '"';
    }
}

TEST(Base64Url, StrictDecodingRejects) {
    const std::string_view rejected[] = {
        "Zg==",   // padding is not accepted
        "Zm8=",   //
        "Z",      // a lone symbol cannot hold a byte
        "Zm9vY",  //
        "Zh",     // unused bits set
        "Zm9",    //
        "+/+/",   // standard alphabet
        "Zm9v ",  // whitespace
        "Zm\n9v",
    };
    for (const auto text : rejected) {
        EXPECT_EQ(base64UrlDecode(text), std::nullopt) << '"' << text << '"';
    }
}

TEST(Hex, EncodesLowerCaseAndDecodesEitherCase) {
    const Bytes bytes = {0x00, 0x01, 0x7f, 0x80, 0xab, 0xcd, 0xef, 0xff};
    EXPECT_EQ(hexString(bytes), "00017f80abcdefff");
    EXPECT_EQ(hexString(Bytes{}), "");
    EXPECT_EQ(hexDecode("00017f80abcdefff"), bytes);
    EXPECT_EQ(hexDecode("00017F80ABCDEFFF"), bytes);
    EXPECT_EQ(hexDecode("00017f80AbCdEfFf"), bytes);
    EXPECT_EQ(hexDecode(""), Bytes{});
    for (const std::string_view bad : {"0", "abc", "0g", "g0", " 00", "00 ", "0x00", "-1", "+1"}) {
        EXPECT_EQ(hexDecode(bad), std::nullopt) << '"' << bad << '"';
    }
}

}  // namespace
}  // namespace tidewick
