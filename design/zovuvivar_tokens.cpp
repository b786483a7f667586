/*
 * Turns appearance and accessibility flags into concrete drawing values: surface kinds, hairlines,
 * shadows, fills, motion curves, scales and colours. A surface is resolved in two steps:
 * surfaceKind picks how it can be drawn, then surfaceEffect and hairline take that kind as input.
 * Fill colours take their alpha from fillOpacity, while the palette colours are looked up by the
 * dark flag alone. The functions keep no mutable state, so they can be called in any order.
 */
#include "design/zovuvivar_tokens.h"

#include <algorithm>
#include <array>

namespace tidewick {

namespace {

// These three lists are written out by hand, so a new enumerator has to be added here too or the
// matching span will omit it.
constexpr std::array kZovuVivarElevations{SoftElevation::flat, SoftElevation::card,
                                          SoftElevation::panel, SoftElevation::floating};
constexpr std::array kZovuVivarFillRoles{SoftFillRole::track, SoftFillRole::rest,
                                         SoftFillRole::hover, SoftFillRole::pressed};
constexpr std::array kZovuVivarMotionRoles{SoftMotionRole::appear,    SoftMotionRole::dismiss,
                                           SoftMotionRole::selection, SoftMotionRole::hover,
                                           SoftMotionRole::press,     SoftMotionRole::pop};
// Added to the opacity rather than multiplied, so each role gains the same amount and the steps
// between roles stay as they were.
constexpr double kZovuVivarContrastFillBoost = 0.06;

}  // namespace

// The span views an array with static storage, so callers may keep it.
std::span<const SoftElevation> allSoftElevations() {
    return kZovuVivarElevations;
}
std::span<const SoftFillRole> allSoftFillRoles() {
    return kZovuVivarFillRoles;
}
std::span<const SoftMotionRole> allSoftMotionRoles() {
    return kZovuVivarMotionRoles;
}

namespace ZovuVivar {

// Inner corner radius for a shape inset within a rounded one, floored at minimum: 22 with inset 6
// and minimum 8 gives 16, while 12 with inset 8 gives 8 instead of 4. If outer or inset is NaN the
// comparison fails and minimum is returned.
double concentric(double outer, double inset, double minimum) {
    return minimum <= outer - inset ? outer - inset : minimum;
}

SoftSurfaceKind surfaceKind(bool reduceTransparency, bool liquidGlassAvailable,
                            bool allowsLiquidGlass) {
    // Tested first so that reduced transparency wins even where glass is both available and
    // allowed.
    if (reduceTransparency)
        return SoftSurfaceKind::solid;
    if (liquidGlassAvailable && allowsLiquidGlass)
        return SoftSurfaceKind::liquidGlass;
    return SoftSurfaceKind::material;
}

SoftSurfaceEffect surfaceEffect(ZovuVivarMaterial material, SoftSurfaceKind kind) {
    switch (kind) {
        case SoftSurfaceKind::liquidGlass:
            // Glass has two variants only, so thin maps to regularGlass just as regular does.
            return material == ZovuVivarMaterial::clear ? SoftSurfaceEffect::clearGlass
                                                        : SoftSurfaceEffect::regularGlass;
        case SoftSurfaceKind::material:
            switch (material) {
                case ZovuVivarMaterial::regular:
                    return SoftSurfaceEffect::regularMaterial;
                case ZovuVivarMaterial::thin:
                    return SoftSurfaceEffect::thinMaterial;
                case ZovuVivarMaterial::clear:
                    return SoftSurfaceEffect::ultraThinMaterial;
            }
            break;
        // On solid the requested material is ignored and the result is the solid fill.
        case SoftSurfaceKind::solid:
            break;
    }
    return SoftSurfaceEffect::solidFill;
}

SoftHairline hairline(SoftSurfaceKind on, bool dark, bool increasedContrast) {
    // Increased contrast overrides the surface kind: one outer line of width 1, with no inner
    // line, even on glass.
    if (increasedContrast)
        return {Size::hairlineIncreasedContrast, std::nullopt,
                dark ? SoftRGBA::white(0.28) : SoftRGBA::black(0.22)};
    switch (on) {
        case SoftSurfaceKind::liquidGlass:
            // The width stays 0.5 though neither line is drawn, so test the colours, not the
            // width, to know whether to draw.
            return {Size::hairline, std::nullopt, std::nullopt};
        case SoftSurfaceKind::material:
            return {Size::hairline, SoftRGBA::white(dark ? 0.16 : 0.6),
                    dark ? SoftRGBA::black(0.3) : SoftRGBA::black(0.05)};
        case SoftSurfaceKind::solid:
            break;
    }
    // Solid surfaces get an inner line only.
    return {Size::hairline, dark ? SoftRGBA::white(0.09) : SoftRGBA::black(0.08), std::nullopt};
}

SoftShadow shadow(SoftElevation elevation, bool dark) {
    switch (elevation) {
        case SoftElevation::flat:
            return SoftShadow::none();
        case SoftElevation::card:
            // Each layer is opacity, radius, y, with contact before ambient. Dark changes only the
            // opacities: a card's ambient layer goes from 0.08 to 0.2 and keeps radius 7 and y 4.
            return {{dark ? 0.16 : 0.06, 0.75, 0.5}, {dark ? 0.2 : 0.08, 7, 4}};
        case SoftElevation::panel:
            return {{dark ? 0.2 : 0.05, 1, 1}, {dark ? 0.35 : 0.12, 12, 8}};
        case SoftElevation::floating:
            return {{dark ? 0.2 : 0.04, 3, 2}, {dark ? 0.4 : 0.12, 18, 12}};
    }
    return SoftShadow::none();
}

double fillOpacity(SoftFillRole role, bool dark, bool increasedContrast) {
    double value = 0;
    switch (role) {
        case SoftFillRole::track:
            value = dark ? 0.07 : 0.05;
            break;
        case SoftFillRole::rest:
            value = dark ? 0.08 : 0.068;
            break;
        case SoftFillRole::hover:
            value = dark ? 0.12 : 0.1;
            break;
        case SoftFillRole::pressed:
            value = dark ? 0.16 : 0.14;
            break;
    }
    // For example, a dark hover fill goes from 0.12 to 0.18.
    return increasedContrast ? value + kZovuVivarContrastFillBoost : value;
}

SoftRGBA fill(SoftFillRole role, bool dark, bool increasedContrast) {
    const double opacity = fillOpacity(role, dark, increasedContrast);
    return dark ? SoftRGBA::white(opacity) : SoftRGBA::black(opacity);
}

SoftMotionCurve curve(SoftMotionRole role, bool reduceMotion) {
    // Replaces springs and eases alike, so the role no longer matters; press then takes 0.15
    // instead of its usual 0.12.
    if (reduceMotion)
        return SoftEaseInOut{Motion::reducedDuration};
    switch (role) {
        case SoftMotionRole::appear:
            return Motion::appear;
        case SoftMotionRole::dismiss:
            return SoftEaseOut{Motion::dismissDuration};
        case SoftMotionRole::selection:
            return Motion::selection;
        case SoftMotionRole::hover:
            return Motion::hover;
        case SoftMotionRole::press:
            return SoftEaseOut{Motion::pressDuration};
        case SoftMotionRole::pop:
            return Motion::pop;
    }
    return Motion::appear;
}

double appearScale(bool reduceMotion) {
    return reduceMotion ? 1 : Motion::appearScale;
}
double pressScale(bool reduceMotion) {
    return reduceMotion ? 1 : Motion::pressScale;
}

double hoverScale(double requested, bool reduceMotion) {
    // Negated because NaN fails every ordered comparison; written as requested <= 1, the test
    // would let NaN through to std::min.
    if (reduceMotion || !(requested > 1))  // also a request that is not a number
        return 1;
    // Requests above 1 are capped: 1.01 is kept, 1.5 becomes 1.02.
    return std::min(requested, Motion::maxHoverScale);
}

SoftRGBA solidSurface(bool dark) {
    return SoftRGBA::fromHex(dark ? Palette::surfaceDark : Palette::surfaceLight);
}
SoftRGBA cardSurface(bool dark) {
    return SoftRGBA::fromHex(dark ? Palette::cardDark : Palette::cardLight);
}
SoftRGBA ink(bool dark) {
    return SoftRGBA::fromHex(dark ? Palette::inkDark : Palette::inkLight);
}
SoftRGBA activeColor(bool dark) {
    return SoftRGBA::fromHex(dark ? Palette::activeDark : Palette::activeLight);
}

}  // namespace ZovuVivar

}  // namespace tidewick
