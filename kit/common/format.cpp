#include "kit/common/format.h"

#include <array>

namespace tidewick {

namespace {

std::uint64_t magnitude(std::int64_t value) {
    // Negating in unsigned arithmetic also covers INT64_MIN.
    return value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
}

std::string groupedDigits(std::uint64_t value) {
    std::string digits = std::to_string(value);
    std::string out;
    out.reserve(digits.size() + digits.size() / 3);
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) {
            out += ',';
        }
        out += digits[i];
    }
    return out;
}

struct Unit {
    const char* name;
    std::uint64_t size;  // bytes per unit
    int fractionDigits;
};

constexpr std::array<Unit, 6> kUnits = {{
    {"KB", 1'000ULL, 0},
    {"MB", 1'000'000ULL, 1},
    {"GB", 1'000'000'000ULL, 2},
    {"TB", 1'000'000'000'000ULL, 2},
    {"PB", 1'000'000'000'000'000ULL, 2},
    {"EB", 1'000'000'000'000'000'000ULL, 2},
}};

std::uint64_t powerOfTen(int exponent) {
    std::uint64_t result = 1;
    for (int i = 0; i < exponent; ++i) {
        result *= 10;
    }
    return result;
}

}  // namespace

std::string formatByteCount(std::int64_t bytes) {
    const std::uint64_t count = magnitude(bytes);
    if (count == 0) {
        return "Zero KB";
    }
    const std::string sign = bytes < 0 ? "-" : "";
    if (count < 1000) {
        return sign + std::to_string(count) + (count == 1 ? " byte" : " bytes");
    }
    for (std::size_t index = 0; index < kUnits.size(); ++index) {
        const Unit& unit = kUnits[index];
        const std::uint64_t scale = powerOfTen(unit.fractionDigits);
        // Integer arithmetic so that values on a rounding edge round the same on every machine:
        // `scaled` is the count in units of 10^-fractionDigits of the unit, rounded half up.
        const std::uint64_t step = unit.size / scale;
        const std::uint64_t scaled = count / step + (2 * (count % step) >= step ? 1 : 0);
        // A value that rounds up to 1000 is shown in the next unit ("1 MB", not "1000 KB").
        if (scaled >= 1000 * scale && index + 1 < kUnits.size()) {
            continue;
        }
        std::string text = groupedDigits(scaled / scale);
        std::uint64_t fraction = scaled % scale;
        int digits = unit.fractionDigits;
        while (digits > 0 && fraction % 10 == 0) {
            fraction /= 10;
            --digits;
        }
        if (digits > 0) {
            std::string fractionText = std::to_string(fraction);
            text += '.' + std::string(static_cast<std::size_t>(digits) - fractionText.size(), '0') +
                    fractionText;
        }
        return sign + text + ' ' + unit.name;
    }
    return sign + groupedDigits(count) + " bytes";  // not reached: EB takes every int64
}

std::string formatNumber(std::int64_t value) {
    return (value < 0 ? "-" : "") + groupedDigits(magnitude(value));
}

}  // namespace tidewick
