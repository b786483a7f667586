#include "kit/foundations/iso8601.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "kit/common/ascii.h"

namespace tidewick {

namespace {

using namespace std::chrono;

// The time a text says: whole seconds plus a decimal fraction. Writing relies on reading
// computing it exactly this way.
double secondsOf(std::int64_t whole, std::int64_t numerator, std::int64_t denominator) {
    return static_cast<double>(whole) +
           static_cast<double>(numerator) / static_cast<double>(denominator);
}

// Reads exactly `count` ASCII digits at `at`, advancing it.
std::optional<int> digits(std::string_view text, std::size_t& at, std::size_t count) {
    if (at + count > text.size())
        return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char c = text[at + i];
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    at += count;
    return value;
}

bool expect(std::string_view text, std::size_t& at, char c) {
    if (at >= text.size() || text[at] != c)
        return false;
    ++at;
    return true;
}

// "yyyy-MM-ddTHH:mm:ss" at the start of `text`: seconds since 1970 (UTC), `at` moved past it.
std::optional<std::int64_t> readDateTime(std::string_view text, std::size_t& at) {
    auto year = digits(text, at, 4);
    if (!year || !expect(text, at, '-'))
        return std::nullopt;
    auto month = digits(text, at, 2);
    if (!month || !expect(text, at, '-'))
        return std::nullopt;
    auto day = digits(text, at, 2);
    if (!day || !expect(text, at, 'T'))
        return std::nullopt;
    auto hour = digits(text, at, 2);
    if (!hour || !expect(text, at, ':'))
        return std::nullopt;
    auto minute = digits(text, at, 2);
    if (!minute || !expect(text, at, ':'))
        return std::nullopt;
    auto second = digits(text, at, 2);
    if (!second)
        return std::nullopt;
    const year_month_day date{std::chrono::year(*year), std::chrono::month(*month),
                              std::chrono::day(*day)};
    if (!date.ok() || *hour > 23 || *minute > 59 || *second > 59)
        return std::nullopt;
    const auto days = sys_days(date).time_since_epoch().count();
    return std::int64_t(days) * 86'400 + *hour * 3'600 + *minute * 60 + *second;
}

// "Z" or "+HH:MM" / "-HH:MM" (also without the colon) to the end of the text: offset seconds.
std::optional<int> readZone(std::string_view text, std::size_t& at) {
    if (at >= text.size())
        return std::nullopt;
    if (text[at] == 'Z') {
        ++at;
        return 0;
    }
    const char sign = text[at];
    if (sign != '+' && sign != '-')
        return std::nullopt;
    ++at;
    auto hours = digits(text, at, 2);
    if (!hours)
        return std::nullopt;
    if (at < text.size() && text[at] == ':')
        ++at;
    auto minutes = digits(text, at, 2);
    if (!minutes || *hours > 23 || *minutes > 59)
        return std::nullopt;
    const int offset = *hours * 3'600 + *minutes * 60;
    return sign == '+' ? offset : -offset;
}

std::optional<Timestamp> internetDateTime(std::string_view text, bool withFraction) {
    std::size_t at = 0;
    auto seconds = readDateTime(text, at);
    if (!seconds)
        return std::nullopt;
    std::pair<std::int64_t, std::int64_t> fraction{0, 1};
    if (withFraction) {
        if (!expect(text, at, '.'))
            return std::nullopt;
        // Nanoseconds are the most a double near today's dates can hold; later digits go.
        std::int64_t numerator = 0;
        std::int64_t denominator = 1;
        const std::size_t first = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            if (at - first < 9) {
                numerator = numerator * 10 + (text[at] - '0');
                denominator *= 10;
            }
            ++at;
        }
        if (at == first)
            return std::nullopt;
        fraction = {numerator, denominator};
    }
    auto offset = readZone(text, at);
    if (!offset || at != text.size())
        return std::nullopt;
    return timestampFromUnix(secondsOf(*seconds - *offset, fraction.first, fraction.second));
}

std::int64_t floorDivide(std::int64_t value, std::int64_t by) {
    return value >= 0 ? value / by : -((-value + by - 1) / by);
}

std::int64_t floorModulo(std::int64_t value, std::int64_t by) {
    return value - floorDivide(value, by) * by;
}

}  // namespace

std::string ISO8601::string(Timestamp time) {
    double seconds = unixSeconds(time);
    if (!std::isfinite(seconds))
        seconds = 0;
    // Years 0000 to 9999 are what the four-digit form can say.
    constexpr double kFirst = -62'167'219'200.0;   // 0000-01-01T00:00:00Z
    constexpr double kLast = 253'402'300'799.999;  // 9999-12-31T23:59:59.999Z
    seconds = std::fmin(std::fmax(seconds, kFirst), kLast);
    // A time written from milliseconds (x.380) is held as a double just below or above it;
    // settle on the microsecond first so the millisecond written is the one meant. The whole
    // seconds come off first: they and the rest are exact, where the product by a million is not.
    const double whole = std::floor(seconds);
    const auto micros = static_cast<std::int64_t>(whole) * 1'000'000 +
                        std::llround((seconds - whole) * 1'000'000.0);
    auto millis = floorDivide(micros, 1000);
    // Far from 1970 a double is coarser than a microsecond, and a text read back may land below
    // its millisecond: the next millisecond is meant when it reads as exactly this time.
    if (secondsOf(floorDivide(millis + 1, 1000), floorModulo(millis + 1, 1000), 1000) == seconds)
        ++millis;
    const sys_time<milliseconds> instant{milliseconds(millis)};
    const auto day = floor<days>(instant);
    const year_month_day calendarDate{day};
    const hh_mm_ss clock{instant - day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ",
                  int(calendarDate.year()), unsigned(calendarDate.month()),
                  unsigned(calendarDate.day()), int(clock.hours().count()),
                  int(clock.minutes().count()), int(clock.seconds().count()),
                  int(clock.subseconds().count()));
    return text;
}

std::optional<Timestamp> ISO8601::date(std::string_view text) {
    text = ascii::trimSpacesAndTabs(text);
    if (auto date = internetDateTime(text, true))
        return date;
    if (auto date = internetDateTime(text, false))
        return date;
    // The part before the first "." (empty pieces skipped), without zone, read in UTC.
    std::string_view head = text;
    while (!head.empty() && head.front() == '.')
        head.remove_prefix(1);
    head = head.substr(0, head.find('.'));
    std::size_t at = 0;
    auto seconds = readDateTime(head, at);
    if (!seconds || at != head.size())
        return std::nullopt;
    return timestampFromUnix(static_cast<double>(*seconds));
}

}  // namespace tidewick
