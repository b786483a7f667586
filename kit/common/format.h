#pragma once
// The one byte-count formatter and the one number formatter. Locale-free, so texts that
// show sizes and counts read the same on every machine; their outputs are pinned by tests.

#include <cstdint>
#include <string>

namespace tidewick {

// Decimal units (1 KB = 1000 bytes), the file-size convention of desktop file managers:
//   0 -> "Zero KB", 1 -> "1 byte", 999 -> "999 bytes", 1000 -> "1 KB", 1500 -> "2 KB",
//   1'500'000 -> "1.5 MB", 2'000'000 -> "2 MB", 1'234'567'890 -> "1.23 GB".
// KB shows no fraction, MB one digit, GB and larger two; trailing zeros of the fraction are
// dropped; a negative count gets a leading "-".
std::string formatByteCount(std::int64_t bytes);

// Digits grouped by three with ",": 1234567 -> "1,234,567", -1000 -> "-1,000".
std::string formatNumber(std::int64_t value);

}  // namespace tidewick
