/*
 * Tests 64-bit arithmetic and number parsing at the edges of their ranges. Checked operations give
 * nullopt where the true result does not fit, saturating ones give the nearest limit, and the
 * parsers accept a whole text or nothing. Most tests run a table of cases through one loop, with a
 * trace naming the case that failed.
 */
#include "kit/common/checked.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string_view>

namespace tidewick {
namespace {

// The range is lopsided: kMin is -2^63 but kMax is 2^63 - 1, so negating kMin overflows. Many
// cases below turn on this.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::uint64_t kUMax = std::numeric_limits<std::uint64_t>::max();

TEST(CheckedArithmetic, OverflowEdges) {
    struct Case {
        std::int64_t a, b;
        std::optional<std::int64_t> add, sub, mul;
    };
    // Each row gives two operands, then their sum, difference and product, with nullopt for
    // overflow. Two rows sit on either side of the limit: 2^32 * 2^31 is 2^63, one more than kMax,
    // while -(2^31) * 2^32 is -2^63, which is exactly kMin.
    const Case cases[] = {
        {1, 2, 3, -1, 2},
        {kMax, 0, kMax, kMax, 0},
        {kMax, 1, std::nullopt, kMax - 1, kMax},
        {kMin, -1, std::nullopt, kMin + 1, std::nullopt},  // kMin * -1 does not fit
        {kMin, 1, kMin + 1, std::nullopt, kMin},
        {kMin, 0, kMin, kMin, 0},
        {0, kMin, kMin, std::nullopt, 0},  // 0 - kMin does not fit
        {kMax, kMin, -1, std::nullopt, std::nullopt},
        {-1, kMin, std::nullopt, kMax, std::nullopt},
        {1LL << 32, 1LL << 31, (1LL << 32) + (1LL << 31), 1LL << 31, std::nullopt},  // 2^63
        {1LL << 31, 1LL << 31, 1LL << 32, 0, 1LL << 62},
        {-(1LL << 31), 1LL << 32, (1LL << 32) - (1LL << 31), -(1LL << 31) - (1LL << 32), kMin},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " and " << c.b);
        EXPECT_EQ(checkedAdd(c.a, c.b), c.add);
        EXPECT_EQ(checkedSub(c.a, c.b), c.sub);
        EXPECT_EQ(checkedMul(c.a, c.b), c.mul);
    }
}

TEST(CheckedArithmetic, SaturatesTowardsTheSignOfTheTrueResult) {
    EXPECT_EQ(saturatingAdd(kMax, 1), kMax);
    EXPECT_EQ(saturatingAdd(kMin, -1), kMin);
    // Opposite signs cannot overflow in a sum, so the exact -1 comes back.
    EXPECT_EQ(saturatingAdd(kMax, kMin), -1);
    EXPECT_EQ(saturatingSub(kMin, 1), kMin);
    // The true result is 2^63, one above kMax.
    EXPECT_EQ(saturatingSub(0, kMin), kMax);
    EXPECT_EQ(saturatingSub(kMax, -1), kMax);
    // The true result is -2^63 - 1, one below kMin.
    EXPECT_EQ(saturatingSub(-2, kMax), kMin);
    EXPECT_EQ(saturatingMul(kMin, -1), kMax);
    EXPECT_EQ(saturatingMul(kMax, -2), kMin);
    // Two negative operands have a positive product, so the limit is kMax although neither operand
    // is positive.
    EXPECT_EQ(saturatingMul(-kMax, -2), kMax);
    EXPECT_EQ(saturatingMul(kMax, 2), kMax);
    EXPECT_EQ(saturatingMul(6, 7), 42);
}

TEST(ParseInt64, Grammar) {
    struct Case {
        std::string_view text;
        int radix;
        std::optional<std::int64_t> expected;
    };
    // The grammar is one optional sign and then at least one digit of the radix, in either letter
    // case, with no spaces, prefix or separators. A radix outside 2 to 36 gives nullopt even for
    // "1". The literal with the zero byte is split because "\02" would be read as a single octal
    // escape, and its length of 3 is given because the view would otherwise end at that byte.
    const Case cases[] = {
        {"0", 10, 0},
        {"5", 10, 5},
        {"+5", 10, 5},
        {"-5", 10, -5},
        {"-0", 10, 0},
        {"+0", 10, 0},
        {"007", 10, 7},
        {"9223372036854775807", 10, kMax},
        {"-9223372036854775808", 10, kMin},
        {"9223372036854775808", 10, std::nullopt},
        {"-9223372036854775809", 10, std::nullopt},
        {"18446744073709551616", 10, std::nullopt},  // past 64 unsigned bits as well
        {"99999999999999999999999999", 10, std::nullopt},
        {"", 10, std::nullopt},
        {"+", 10, std::nullopt},
        {"-", 10, std::nullopt},
        {" 5", 10, std::nullopt},
        {"5 ", 10, std::nullopt},
        {"5\n", 10, std::nullopt},
        {"--5", 10, std::nullopt},
        {"+-5", 10, std::nullopt},
        {"1.0", 10, std::nullopt},
        {"1e3", 10, std::nullopt},
        {"1_000", 10, std::nullopt},
        {"a", 10, std::nullopt},
        {std::string_view("1\0"
                          "2",
                          3),
         10, std::nullopt},
        {"\xd9\xa3", 10, std::nullopt},  // ARABIC-INDIC DIGIT THREE
        {"ff", 16, 255},
        {"FF", 16, 255},
        {"-fF", 16, -255},
        {"7fffffffffffffff", 16, kMax},
        {"-8000000000000000", 16, kMin},
        {"8000000000000000", 16, std::nullopt},
        {"0x10", 16, std::nullopt},
        {"g", 16, std::nullopt},
        {"101", 2, 5},
        {"2", 2, std::nullopt},
        {"zz", 36, 35 * 36 + 35},
        {"Zz", 36, 35 * 36 + 35},
        {"1", 1, std::nullopt},
        {"1", 37, std::nullopt},
        {"1", 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.text << "\" radix " << c.radix);
        EXPECT_EQ(parseInt64(c.text, c.radix), c.expected);
    }
}

TEST(ParseUInt64, Grammar) {
    struct Case {
        std::string_view text;
        int radix;
        std::optional<std::uint64_t> expected;
    };
    // A minus sign is accepted only in front of zero: "-000" is 0 and "-1" is refused rather than
    // wrapped to a huge value. The first two rows are the largest 64-bit value and the one after
    // it.
    const Case cases[] = {
        {"18446744073709551615", 10, kUMax},
        {"18446744073709551616", 10, std::nullopt},
        {"+18446744073709551615", 10, kUMax},
        {"9223372036854775808", 10, 9223372036854775808ULL},
        {"ffffffffffffffff", 16, kUMax},
        {"10000000000000000", 16, std::nullopt},
        {"-0", 10, 0},
        {"-000", 10, 0},
        {"-1", 10, std::nullopt},
        {"", 10, std::nullopt},
        {" 1", 10, std::nullopt},
        {"1 ", 10, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.text << "\" radix " << c.radix);
        EXPECT_EQ(parseUInt64(c.text, c.radix), c.expected);
    }
}

// Both bounds belong to the range, and a value outside it gives the same nullopt as text that does
// not parse.
TEST(ParseInt64InRange, BoundsAreInclusive) {
    EXPECT_EQ(parseInt64InRange("1", 1, 65535), 1);
    EXPECT_EQ(parseInt64InRange("65535", 1, 65535), 65535);
    EXPECT_EQ(parseInt64InRange("0", 1, 65535), std::nullopt);
    EXPECT_EQ(parseInt64InRange("65536", 1, 65535), std::nullopt);
    EXPECT_EQ(parseInt64InRange("-1", 0, kMax), std::nullopt);
    EXPECT_EQ(parseInt64InRange("ff", 0, 255, 16), 255);
    // Hexadecimal 100 is 256, one above the bound, although 100 in decimal would fit.
    EXPECT_EQ(parseInt64InRange("100", 0, 255, 16), std::nullopt);
    EXPECT_EQ(parseInt64InRange(" 1", 0, 10), std::nullopt);
    // A range of one value, at the very bottom of the type, still accepts that value.
    EXPECT_EQ(parseInt64InRange("-9223372036854775808", kMin, kMin), kMin);
}

}  // namespace
}  // namespace tidewick
