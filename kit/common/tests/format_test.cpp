/*
 * Pins the exact text of byte counts and grouped numbers through tables of input and expected
 * output. The values sit on both sides of each rounding or unit edge, and at both ends of the
 * 64-bit range.
 */
#include "kit/common/format.h"

#include <gtest/gtest.h>

#include <limits>
#include <string_view>

namespace tidewick {
namespace {

// The magnitude of this value does not fit in a signed 64-bit integer, so a formatter that simply
// negates it would overflow.
constexpr std::int64_t kLowest = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kHighest = std::numeric_limits<std::int64_t>::max();

TEST(FormatByteCount, UnitEdges) {
    struct Case {
        std::int64_t bytes;
        std::string_view text;
    };
    // Units step by 1000. KB shows no decimals, MB at most one, GB and above at most two, and
    // trailing zeros go: 1'049'999 is 1.0 MB, written "1 MB". Rounding comes before the final
    // choice of unit: 999'950'000 would read 1000.0 MB, so it becomes "1 GB". Negative values
    // round by magnitude, so -1500 gives "-2 KB".
    const Case cases[] = {
        {0, "Zero KB"},
        {1, "1 byte"},
        {2, "2 bytes"},
        {999, "999 bytes"},
        {1000, "1 KB"},
        {1499, "1 KB"},
        {1500, "2 KB"},  // half rounds up
        {2500, "3 KB"},
        {999'499, "999 KB"},
        {999'500, "1 MB"},  // rounds to 1000 KB, so the next unit
        {1'000'000, "1 MB"},
        {1'049'999, "1 MB"},
        {1'050'000, "1.1 MB"},
        {1'500'000, "1.5 MB"},
        {2'000'000, "2 MB"},
        {999'949'999, "999.9 MB"},
        {999'950'000, "1 GB"},
        {1'000'000'000, "1 GB"},
        {1'004'999'999, "1 GB"},
        {1'005'000'000, "1.01 GB"},
        {1'100'000'000, "1.1 GB"},
        {1'234'567'890, "1.23 GB"},
        {999'994'999'999, "999.99 GB"},
        {999'995'000'000, "1 TB"},
        {1'000'000'000'000, "1 TB"},
        {2'345'000'000'000'000, "2.35 PB"},
        {1'000'000'000'000'000'000, "1 EB"},
        {kHighest, "9.22 EB"},
        {-1, "-1 byte"},
        {-999, "-999 bytes"},
        {-1500, "-2 KB"},
        {-1'500'000, "-1.5 MB"},
        {kLowest, "-9.22 EB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatByteCount(c.bytes), c.text) << c.bytes;
    }
}

TEST(FormatNumber, GroupsByThree) {
    struct Case {
        std::int64_t value;
        std::string_view text;
    };
    // The sign is not counted as a digit: -999 gets no comma, -1000 gets one.
    const Case cases[] = {
        {0, "0"},
        {7, "7"},
        {999, "999"},
        {1000, "1,000"},
        {-1000, "-1,000"},
        {-999, "-999"},
        {100'000, "100,000"},
        {1'234'567, "1,234,567"},
        {kHighest, "9,223,372,036,854,775,807"},
        {kLowest, "-9,223,372,036,854,775,808"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatNumber(c.value), c.text) << c.value;
    }
}

}  // namespace
}  // namespace tidewick
