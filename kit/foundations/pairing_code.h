#pragma once
// The six-digit code one machine shows and the other types in when two devices pair.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kit/common/random.h"

namespace tidewick {

class PairingCode {
public:
    // What the user typed: single spaces and "-" are dropped; the rest must be exactly six
    // ASCII digits. nullopt otherwise.
    static std::optional<PairingCode> parse(std::string_view text);
    // A fresh code from the secure source, or from the caller's generator.
    static PairingCode random();
    static PairingCode random(RandomGenerator& generator);

    // The six digits without separator; leading zeros belong to the code.
    const std::string& digits() const noexcept { return digits_; }
    // The display form "123 456".
    std::string description() const;

    bool operator==(const PairingCode&) const = default;

private:
    explicit PairingCode(std::string digits) : digits_(std::move(digits)) {}
    std::string digits_;
};

}  // namespace tidewick

template <>
struct std::hash<tidewick::PairingCode> {
    std::size_t operator()(const tidewick::PairingCode& code) const noexcept {
        return std::hash<std::string>()(code.digits());
    }
};
