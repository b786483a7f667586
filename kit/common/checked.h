#pragma once
// Checked 64-bit arithmetic and the one integer parser. Numbers that come from peers and
// files are untrusted: sums and offsets go through these, never through raw + and *.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tidewick {

// nullopt on overflow.
std::optional<std::int64_t> checkedAdd(std::int64_t a, std::int64_t b);
std::optional<std::int64_t> checkedSub(std::int64_t a, std::int64_t b);
std::optional<std::int64_t> checkedMul(std::int64_t a, std::int64_t b);

// Clamp to the int64 range instead of overflowing (for totals shown to the user).
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b);
std::int64_t saturatingSub(std::int64_t a, std::int64_t b);
std::int64_t saturatingMul(std::int64_t a, std::int64_t b);

// The value of an ASCII digit or letter (either case) in radices up to 36; -1 for anything else.
int digitValue(char c);

// The one integer parser: an optional "+" or "-", then one or more digits of `radix`
// (2..36, letters in either case), nothing else (no spaces, no "0x"), and the value fits.
std::optional<std::int64_t> parseInt64(std::string_view text, int radix = 10);
// Same grammar for unsigned 64-bit values; a "-" is accepted only for zero ("-0").
std::optional<std::uint64_t> parseUInt64(std::string_view text, int radix = 10);
// Same grammar, the value must lie in [min, max].
std::optional<std::int64_t> parseInt64InRange(std::string_view text, std::int64_t min,
                                              std::int64_t max, int radix = 10);

}  // namespace tidewick
