#pragma once
// The ZovuVivar token layer: radii, spacing, sizes, text sizes, the palette, hairlines, shadows,
// fills and motion every ZovuVivar component draws with, and the rule that picks how a surface
// is drawn. Values and pure functions only; nothing here draws.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include "design/colour.h"
#include "design/motion.h"

namespace tidewick {

enum class SoftSurfaceKind { liquidGlass, material, solid };
enum class SoftElevation { flat, card, panel, floating };
enum class SoftFillRole { track, rest, hover, pressed };
enum class SoftMotionRole { appear, dismiss, selection, hover, press, pop };
enum class ZovuVivarMaterial { regular, thin, clear };

std::span<const SoftElevation> allSoftElevations();
std::span<const SoftFillRole> allSoftFillRoles();
std::span<const SoftMotionRole> allSoftMotionRoles();

struct SoftHairline {
    double width = 0;
    std::optional<SoftRGBA> inner;  // just inside the outline; none is not drawn
    std::optional<SoftRGBA> outer;  // just outside it
    bool operator==(const SoftHairline&) const = default;
};

// A black shadow with no horizontal offset.
struct SoftShadowLayer {
    double opacity = 0;
    double radius = 0;
    double y = 0;
    static constexpr SoftShadowLayer none() { return {}; }
    bool operator==(const SoftShadowLayer&) const = default;
};

// Components apply `contact` first, then `ambient` to the result.
struct SoftShadow {
    SoftShadowLayer contact;
    SoftShadowLayer ambient;
    static constexpr SoftShadow none() { return {}; }
    bool isVisible() const { return contact.opacity > 0 || ambient.opacity > 0; }
    bool operator==(const SoftShadow&) const = default;
};

struct SoftEaseOut {
    double duration = 0;
    bool operator==(const SoftEaseOut&) const = default;
};
struct SoftEaseInOut {
    double duration = 0;
    bool operator==(const SoftEaseInOut&) const = default;
};
using SoftMotionCurve = std::variant<SoftSpring, SoftEaseOut, SoftEaseInOut>;

// What a surface asks for, turned into a concrete effect by the surface kind: a glass kind on
// liquidGlass, a material thickness on material, nothing (the solid fill) on solid.
enum class SoftSurfaceEffect {
    regularGlass,
    clearGlass,
    regularMaterial,
    thinMaterial,
    ultraThinMaterial,
    solidFill
};

namespace ZovuVivar {

namespace Radius {
inline constexpr double control = 8;
inline constexpr double group = 12;
inline constexpr double field = 14;
inline constexpr double card = 16;
inline constexpr double dock = 18;
inline constexpr double panel = 22;
inline constexpr double hud = 28;
}  // namespace Radius

namespace Spacing {
inline constexpr double xxs = 2;
inline constexpr double xs = 4;
inline constexpr double s = 8;
inline constexpr double m = 12;
inline constexpr double l = 16;
inline constexpr double xl = 20;
inline constexpr double xxl = 24;
}  // namespace Spacing

namespace Size {
inline constexpr double iconButton = 28;
inline constexpr double iconGlyph = 13;
inline constexpr double capsuleSmall = 24;
inline constexpr double capsuleRegular = 28;
inline constexpr double capsuleLarge = 33;
inline constexpr double segmentHeight = 26;
inline constexpr double hairline = 0.5;
inline constexpr double hairlineIncreasedContrast = 1;
}  // namespace Size

namespace Typography {
inline constexpr double body = 13;
inline constexpr double meta = 11;
inline constexpr double timestamp = 12;
inline constexpr double keycap = 11;
}  // namespace Typography

namespace Palette {
inline constexpr std::uint32_t surfaceLight = 0xF6F6F5;
inline constexpr std::uint32_t surfaceDark = 0x282827;
inline constexpr std::uint32_t cardLight = 0xFFFFFF;
inline constexpr std::uint32_t cardDark = 0x2A2A29;
inline constexpr std::uint32_t inkLight = 0x151515;
inline constexpr std::uint32_t inkDark = 0xECECEA;
inline constexpr std::uint32_t inkHoverLight = 0x262626;
inline constexpr std::uint32_t inkHoverDark = 0xDBDBD9;
inline constexpr std::uint32_t activeLight = 0x34C759;
inline constexpr std::uint32_t activeDark = 0x30D158;
}  // namespace Palette

namespace Motion {
inline constexpr SoftSpring appear{0.4, 0.86};
inline constexpr SoftSpring selection{0.3, 0.85};
inline constexpr SoftSpring hover{0.35, 0.75};
inline constexpr SoftSpring pop{0.3, 0.7};
inline constexpr double dismissDuration = 0.2;
inline constexpr double pressDuration = 0.12;
inline constexpr double reducedDuration = 0.15;
inline constexpr double stagger = 0.06;
inline constexpr double appearScale = 0.96;
inline constexpr double dismissScale = 0.97;
inline constexpr double pressScale = 0.97;
inline constexpr double maxHoverScale = 1.02;
}  // namespace Motion

double concentric(double outer, double inset, double minimum);
// There is no Liquid Glass on this platform.
inline constexpr bool isLiquidGlassAvailable = false;
SoftSurfaceKind surfaceKind(bool reduceTransparency, bool liquidGlassAvailable,
                            bool allowsLiquidGlass);
SoftSurfaceEffect surfaceEffect(ZovuVivarMaterial material, SoftSurfaceKind kind);
SoftHairline hairline(SoftSurfaceKind on, bool dark, bool increasedContrast);
SoftShadow shadow(SoftElevation elevation, bool dark);
double fillOpacity(SoftFillRole role, bool dark, bool increasedContrast);
// White in dark appearance, black in light, at the role's opacity.
SoftRGBA fill(SoftFillRole role, bool dark, bool increasedContrast);
SoftMotionCurve curve(SoftMotionRole role, bool reduceMotion);
double appearScale(bool reduceMotion);
double pressScale(bool reduceMotion);
double hoverScale(double requested, bool reduceMotion);
SoftRGBA solidSurface(bool dark);
SoftRGBA cardSurface(bool dark);
SoftRGBA ink(bool dark);
SoftRGBA activeColor(bool dark);

}  // namespace ZovuVivar

}  // namespace tidewick
