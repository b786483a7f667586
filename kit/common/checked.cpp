/*
 * Does signed 64-bit arithmetic that reports or clamps overflow, and parses integers in radices 2
 * to 36. The arithmetic rests on the compiler's overflow builtins; the saturating forms call the
 * checked ones and pick a limit from the operands' signs only after a failure. The parsers share
 * parseMagnitude, which reads a sign and an unsigned magnitude, and then apply their own range
 * rules.
 */
#include "kit/common/checked.h"

#include <limits>

namespace tidewick {

namespace {

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

struct ParsedMagnitude {
    bool negative = false;
    std::uint64_t magnitude = 0;
};

// Sign and digits; the magnitude must fit in 64 unsigned bits.
std::optional<ParsedMagnitude> parseMagnitude(std::string_view text, int radix) {
    if (radix < 2 || radix > 36 || text.empty()) {
        return std::nullopt;
    }
    ParsedMagnitude result;
    std::size_t position = 0;
    if (text[0] == '+' || text[0] == '-') {
        result.negative = text[0] == '-';
        position = 1;
    }
    if (position == text.size()) {
        return std::nullopt;
    }
    const auto base = static_cast<std::uint64_t>(radix);
    constexpr std::uint64_t kUMax = std::numeric_limits<std::uint64_t>::max();
    for (; position < text.size(); ++position) {
        const int digit = digitValue(text[position]);
        if (digit < 0 || digit >= radix) {
            return std::nullopt;
        }
        const auto value = static_cast<std::uint64_t>(digit);
        // Tested before multiplying, because unsigned arithmetic would wrap silently. In radix 10
        // a magnitude of 1844674407370955161 may still take the digit 5, which gives exactly the
        // 64-bit maximum; for the digit 6 the bound drops to 1844674407370955160 and the text is
        // refused.
        if (result.magnitude > (kUMax - value) / base) {
            return std::nullopt;
        }
        result.magnitude = result.magnitude * base + value;
    }
    return result;
}

}  // namespace

int digitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'Z') {
        return c - 'A' + 10;
    }
    return -1;
}

std::optional<std::int64_t> checkedAdd(std::int64_t a, std::int64_t b) {
    std::int64_t result = 0;
    if (__builtin_add_overflow(a, b, &result)) {
        return std::nullopt;
    }
    return result;
}

std::optional<std::int64_t> checkedSub(std::int64_t a, std::int64_t b) {
    std::int64_t result = 0;
    if (__builtin_sub_overflow(a, b, &result)) {
        return std::nullopt;
    }
    return result;
}

std::optional<std::int64_t> checkedMul(std::int64_t a, std::int64_t b) {
    std::int64_t result = 0;
    if (__builtin_mul_overflow(a, b, &result)) {
        return std::nullopt;
    }
    return result;
}

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    if (auto sum = checkedAdd(a, b)) {
        return *sum;
    }
    // Overflow only happens when both have the same sign.
    return b > 0 ? kMax : kMin;
}

std::int64_t saturatingSub(std::int64_t a, std::int64_t b) {
    if (auto difference = checkedSub(a, b)) {
        return *difference;
    }
    // Subtracting overflows upwards only when b is negative: 0 - kMin would be 2^63 and clamps to
    // kMax, while kMin - 1 clamps to kMin.
    return b < 0 ? kMax : kMin;
}

std::int64_t saturatingMul(std::int64_t a, std::int64_t b) {
    if (auto product = checkedMul(a, b)) {
        return *product;
    }
    // A zero operand cannot overflow, so both are nonzero here and equal signs mean the true
    // product is positive.
    return (a < 0) == (b < 0) ? kMax : kMin;
}

std::optional<std::int64_t> parseInt64(std::string_view text, int radix) {
    const auto parsed = parseMagnitude(text, radix);
    if (!parsed) {
        return std::nullopt;
    }
    const auto limit = static_cast<std::uint64_t>(kMax);
    if (!parsed->negative) {
        if (parsed->magnitude > limit) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(parsed->magnitude);
    }
    if (parsed->magnitude > limit + 1) {
        return std::nullopt;
    }
    // The magnitude 2^63 has no positive int64 counterpart to negate, so kMin is returned
    // directly: "-9223372036854775808" parses, the same digits without the sign do not.
    if (parsed->magnitude == limit + 1) {
        return kMin;
    }
    return -static_cast<std::int64_t>(parsed->magnitude);
}

std::optional<std::uint64_t> parseUInt64(std::string_view text, int radix) {
    const auto parsed = parseMagnitude(text, radix);
    if (!parsed || (parsed->negative && parsed->magnitude != 0)) {
        return std::nullopt;
    }
    return parsed->magnitude;
}

std::optional<std::int64_t> parseInt64InRange(std::string_view text, std::int64_t min,
                                              std::int64_t max, int radix) {
    const auto value = parseInt64(text, radix);
    if (!value || *value < min || *value > max) {
        return std::nullopt;
    }
    return value;
}

}  // namespace tidewick
