#pragma once
// Dates: `Timestamp` keeps seconds as a double, so a record equals itself after it is written
// and read back. Two epochs appear on the wire: Unix (1970) and the reference date 2001-01-01.

#include <chrono>

namespace tidewick {

using Seconds = std::chrono::duration<double>;
using Timestamp = std::chrono::time_point<std::chrono::system_clock, Seconds>;

// Seconds from 1970-01-01 to 2001-01-01 (UTC).
inline constexpr double kReferenceDateOffset = 978'307'200.0;

constexpr Timestamp timestampFromUnix(double seconds) { return Timestamp(Seconds(seconds)); }
constexpr double unixSeconds(Timestamp t) { return t.time_since_epoch().count(); }
constexpr Timestamp timestampFromReferenceDate(double seconds) {
    return Timestamp(Seconds(seconds + kReferenceDateOffset));
}
constexpr double secondsSinceReferenceDate(Timestamp t) { return unixSeconds(t) - kReferenceDateOffset; }

inline Timestamp wallClockNow() {
    return std::chrono::time_point_cast<Seconds>(std::chrono::system_clock::now());
}

}  // namespace tidewick
