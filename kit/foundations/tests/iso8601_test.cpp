/*
 * Checks writing times as UTC text with milliseconds and reading them back. Tables fix single
 * cases, and a sweep over years 0000 to 9999 requires that reading a text and writing it again
 * gives the same text. Python's `datetime` then checks both directions from outside, reading texts
 * written here and supplying texts to read.
 */
#include "kit/foundations/iso8601.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "kit/common/tests/command_output.h"

namespace tidewick {
namespace {

constexpr double kInstant = 1'714'566'896.789;  // 2024-05-01T12:34:56.789Z

// Times before 1970 must borrow from the second before: -0.5 is 23:59:59.500 of the previous day,
// not a negative fraction. NaN is written as the epoch.
TEST(ISO8601, WritesUtcWithMilliseconds) {
    EXPECT_EQ(ISO8601::string(timestampFromUnix(kInstant)), "2024-05-01T12:34:56.789Z");
    EXPECT_EQ(ISO8601::string(timestampFromUnix(0)), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(ISO8601::string(timestampFromUnix(-0.5)), "1969-12-31T23:59:59.500Z");
    EXPECT_EQ(ISO8601::string(timestampFromUnix(951'782'400)), "2000-02-29T00:00:00.000Z");
    EXPECT_EQ(ISO8601::string(timestampFromUnix(NAN)), "1970-01-01T00:00:00.000Z");
}

TEST(ISO8601, ReadsTheThreeForms) {
    struct Case {
        std::string_view text;
        std::optional<double> unix;
    };
    // The offset is subtracted to reach UTC: 14:34:56+02:00 gives 12:34:56, and 07:04:56-0530
    // gives 07:04:56 + 5:30, the same time. Without a zone, whatever follows the dot is dropped,
    // which is why `.789.5` is accepted and `ZZ` is not.
    const Case cases[] = {
        {"2024-05-01T12:34:56.789Z", kInstant},
        {"2024-05-01T12:34:56Z", 1'714'566'896},
        {"2024-05-01T14:34:56.789+02:00", kInstant},
        {"2024-05-01T07:04:56-0530", 1'714'566'896},
        {"2024-05-01T12:34:56.789123456789Z", 1'714'566'896.789123456},
        {"  \t2024-05-01T12:34:56Z\t ", 1'714'566'896},
        {"2024-05-01T12:34:56", 1'714'566'896},      // no zone: UTC
        {"2024-05-01T12:34:56.789", 1'714'566'896},  // no zone: fraction dropped
        {"2024-05-01T12:34:56.789.5", 1'714'566'896},
        {"2024-02-30T00:00:00Z", std::nullopt},
        {"2024-05-01T24:00:00Z", std::nullopt},
        {"2024-05-01 12:34:56Z", std::nullopt},
        {"2024-05-01T12:34:56.Z", 1'714'566'896},  // falls to the zoneless form
        {"2024-05-01T12:34:56+25:00", std::nullopt},
        {"2024-05-01T12:34:56ZZ", std::nullopt},
        {"2024-05-01", std::nullopt},
        {"yesterday", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto date = ISO8601::date(c.text);
        if (!c.unix) {
            EXPECT_FALSE(date) << c.text;
            continue;
        }
        ASSERT_TRUE(date) << c.text;
        // Near 1.7e9 neighbouring doubles are about 2.4e-7 apart, so the tolerance covers only a
        // few steps.
        EXPECT_NEAR(unixSeconds(*date), *c.unix, 1e-6) << c.text;
    }
}

// A text with three fraction digits reads back to a time that is written as the same text, in
// every year the form can say: far from 1970 a double is coarser than a microsecond.
TEST(ISO8601, WrittenTextsAreStable) {
    const char* days[] = {"0000-01-01T00:00:00", "0001-03-01T04:05:06", "1969-12-31T23:59:59",
                          "1970-01-01T00:00:00", "2024-05-01T12:34:56", "3059-07-04T01:02:03",
                          "3060-01-01T00:00:00", "5000-06-15T12:00:00", "8191-12-31T23:59:59",
                          "9999-12-31T23:59:59"};
    for (const char* day : days) {
        for (int millis = 0; millis < 1000; ++millis) {
            char text[40];
            std::snprintf(text, sizeof text, "%s.%03dZ", day, millis);
            const auto date = ISO8601::date(text);
            ASSERT_TRUE(date) << text;
            // Near year 9999 doubles of seconds lie about 31 microseconds apart, so a stored .789
            // can sit just below its value; cutting it to milliseconds would then write .788, so
            // writing cannot simply truncate.
            ASSERT_EQ(ISO8601::string(*date), text);
        }
    }
    // Other times, offsets and longer fractions settle after one writing.
    const char* others[] = {"3100-02-03T04:05:06.3809Z", "9000-01-01T00:00:00.999999999+01:00",
                            "1969-12-31T23:59:59.0001Z", "0000-01-01T00:00:00.5-00:30",
                            "4321-01-01T00:00:00Z"};
    for (const char* other : others) {
        // The first writing may lose digits or turn an offset into UTC; only the text it gives
        // must then stay the same. Each input must be a readable text, since the result is
        // dereferenced here.
        const auto written = ISO8601::string(*ISO8601::date(other));
        EXPECT_EQ(ISO8601::string(*ISO8601::date(written)), written) << other;
    }
    // The first and last values are the ends of the range: the start of year 0000 and the last
    // millisecond of 9999.
    for (const double unix :
         {-62'167'219'200.0, -0.62, -1e-7, 34'000'000'000.38, 253'402'300'799.999}) {
        const auto written = ISO8601::string(timestampFromUnix(unix));
        EXPECT_EQ(ISO8601::string(*ISO8601::date(written)), written) << unix;
    }
}

// Texts written here are read by Python's datetime as the same instant, and Python's own
// texts (microseconds, offsets) read back here to the same instant.
TEST(ISO8601, AgreesWithPythonDatetime) {
    if (!testing::haveTool("python3"))
        GTEST_SKIP() << "python3 is not installed";
    std::mt19937_64 random(42);
    std::uniform_int_distribution<std::int64_t> millis(-2'000'000'000'000, 4'000'000'000'000);
    std::vector<std::int64_t> instants;
    std::ostringstream script;
    script << "from datetime import datetime, timezone, timedelta\n"
              "for s in [";
    for (int i = 0; i < 300; ++i) {
        instants.push_back(millis(random));
        script << "'" << ISO8601::string(timestampFromUnix(instants.back() / 1000.0)) << "',";
    }
    // `//` between two timedeltas divides whole microseconds, so no float rounding enters. The
    // offset of -7:30 makes Python print a zone other than UTC.
    script
        << "]:\n"
           "    d = datetime.fromisoformat(s.replace('Z', '+00:00'))\n"
           "    ms = (d - datetime(1970, 1, 1, tzinfo=timezone.utc)) // timedelta(milliseconds=1)\n"
           "    other = d.astimezone(timezone(timedelta(hours=-7, minutes=-30)))\n"
           "    print(ms, other.isoformat())\n";
    auto result = testing::runCommand("python3 -c \"" + script.str() + "\"");
    ASSERT_EQ(result.status, 0) << result.output;
    std::istringstream lines(result.output);
    for (auto expected : instants) {
        std::int64_t readMillis = 0;
        std::string pythonText;
        ASSERT_TRUE(lines >> readMillis >> pythonText);
        EXPECT_EQ(readMillis, expected);
        auto back = ISO8601::date(pythonText);
        ASSERT_TRUE(back) << pythonText;
        // Seconds times 1000 can land just beside the whole number, so it is rounded before the
        // exact comparison.
        EXPECT_EQ(std::llround(unixSeconds(*back) * 1000.0), expected) << pythonText;
    }
}

}  // namespace
}  // namespace tidewick
