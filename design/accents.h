#pragma once
// The accent pair every view draws with, the flat colour tokens of the module's own components
// and the three shared springs.

#include <array>

#include "design/colour.h"
#include "design/motion.h"
#include "design/zovuvivar_tokens.h"

namespace tidewick {

struct QuillionAccent {
    Color light;
    Color dark;

    // Every component draws with the deep tone, in light and dark appearance alike.
    Color solid() const { return dark; }
    Color fill() const { return dark; }
    // Top-leading to bottom-trailing; both stops are the deep tone.
    std::array<Color, 2> gradient() const { return {dark, dark}; }
    Color tint(bool darkAppearance, bool highContrast) const;

    static const QuillionAccent& lumiquay();
    static const QuillionAccent& orrandel();
    static const QuillionAccent& vesperin();
    static const QuillionAccent& quorrel();
    static const QuillionAccent& talvenne();
    static const QuillionAccent& serrowin();
    static const QuillionAccent& ambrisk();
    static const QuillionAccent& hollivar();
    static const QuillionAccent& fenwary() { return hollivar(); }
    // What a subtree reads when no accent was installed on it.
    static const QuillionAccent& environmentDefault() { return orrandel(); }

    bool operator==(const QuillionAccent&) const = default;
};

namespace QuillionFlat {

Color card(bool dark);
Color group(bool dark);
Color quiet(bool dark, bool hovering);
Color hairline(bool dark, bool highContrast);
// The edge of a control that no accent fills: 3:1 against the window, card and sheet
// backgrounds of every theme (WCAG 2.1 non-text contrast), so that an enabled one is told from a
// disabled one by more than its label.
Color outline(bool dark, bool highContrast);
Color hairlineHover(bool dark, bool highContrast);
inline constexpr double hairlineWidth = 0.5;
// Two black layers, contact first; both draw nothing (opacity 0) unless lifted.
SoftShadow shadow(bool dark, bool lifted);

}  // namespace QuillionFlat

namespace QuillionMotion {

inline constexpr SoftSpring snappy{0.28, 0.72};
inline constexpr SoftSpring smooth{0.42, 0.9};
inline constexpr SoftSpring bouncy{0.5, 0.58};

}  // namespace QuillionMotion

}  // namespace tidewick
