#pragma once
// Colours of the design system: sRGB components in 0...1 with an opacity, made from 0xRRGGBB
// numbers whose top byte is ignored.

#include <cstdint>

namespace tidewick {

struct Color {
    double red = 0;
    double green = 0;
    double blue = 0;
    double opacity = 1;

    static constexpr Color fromHex(std::uint32_t hex, double opacity = 1) {
        return {static_cast<double>((hex >> 16) & 0xFF) / 255.0,
                static_cast<double>((hex >> 8) & 0xFF) / 255.0,
                static_cast<double>(hex & 0xFF) / 255.0, opacity};
    }
    static constexpr Color black(double opacity = 1) { return {0, 0, 0, opacity}; }
    static constexpr Color white(double opacity = 1) { return {1, 1, 1, opacity}; }

    constexpr Color withOpacity(double value) const { return {red, green, blue, value}; }

    bool operator==(const Color&) const = default;
};

// The ZovuVivar name of the same value.
using SoftRGBA = Color;

}  // namespace tidewick
