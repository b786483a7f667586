/*
 * Turns a control's state into the plain values a view paints with: fills, borders, shadows,
 * scales and opacities. The functions keep no state and draw nothing, so a view asks again when
 * its state changes. Colours come from the accent, the flat tokens and the ZovuVivar rules; the
 * functions then settle which state wins and how reduced motion, high contrast and reduced
 * transparency change the result.
 */
#include "design/component_looks.h"

#include <algorithm>
#include <cmath>

#include "design/theme_colors.h"
#include "design/window_palette_rules.h"

namespace tidewick {

namespace {

constexpr int kQuillionAppearLastStep = 12;
constexpr double kQuillionAppearStep = 0.04;
// The system materials blur what lies behind; here they are the solid palette let through at
// these opacities.
constexpr double kSoftMaterialRegular = 0.86;
constexpr double kSoftMaterialThin = 0.72;
constexpr double kSoftMaterialUltraThin = 0.55;
// The label of a secondary capsule or an unselected segment: the most a grey label can give
// away and still read at 4.5:1 on the grey fills of both schemes.
constexpr double kSoftSecondaryLabel = 0.66;

}  // namespace

QuillionButtonLook quillionButtonLook(QuillionButtonKind kind, const QuillionAccent& accent,
                                      const ControlState& state) {
    QuillionButtonLook look;
    const bool prominent = kind == QuillionButtonKind::prominent;
    // A disabled button never shows hover, so the quiet fill and the wash both stay at rest.
    const bool hovering = state.hovering && state.enabled;
    if (prominent) {
        const auto filled = filledColours(accent.dark);
        look.fill = filled.fill;
        look.washOpacity = hovering && !state.highContrast ? 0.1 : 0;
        look.label = filled.label;
    } else {
        look.fill = QuillionFlat::quiet(state.dark, hovering);
        look.label = platformColor(PlatformColor::label, state.dark);
    }
    // A quiet button is outlined in every state, a prominent one only with high contrast, as its
    // accent fill already sets it apart.
    if (!prominent)
        look.border = {1.0, QuillionFlat::outline(state.dark, state.highContrast)};
    else if (state.highContrast)
        look.border = {1.0, QuillionFlat::hairline(state.dark, state.highContrast)};
    // Passing false keeps both shadow layers at opacity 0 rather than removing them, so a button
    // that gets enabled can animate its shadow in.
    look.shadow = QuillionFlat::shadow(state.dark, prominent && state.enabled);
    look.scale = state.pressed && !state.reduceMotion ? 0.97 : 1;
    look.opacity = state.enabled ? 1 : kQuillionDisabledOpacity;
    look.animates = !state.reduceMotion;
    return look;
}

// With lifts false the hover flag is ignored. A lifted card changes its border and moves by -2;
// with reduced motion it stays in place and only the border tells.
QuillionCardLook quillionCardLook(bool lifts, const ControlState& state) {
    const bool lifted = lifts && state.hovering;
    QuillionCardLook look;
    look.fill = QuillionFlat::card(state.dark);
    look.border = {state.highContrast ? 1.0 : QuillionFlat::hairlineWidth,
                   lifted ? QuillionFlat::hairlineHover(state.dark, state.highContrast)
                          : QuillionFlat::hairline(state.dark, state.highContrast)};
    // Both layers show whether or not the card is lifted.
    look.shadow = QuillionFlat::shadow(state.dark, true);
    look.yOffset = lifted && !state.reduceMotion ? -2 : 0;
    look.animates = !state.reduceMotion;
    return look;
}

QuillionPillLook quillionPillLook(bool tinted, const QuillionAccent& accent, bool dark) {
    if (tinted)
        return {accent.dark, accent.dark.withOpacity(0.12)};
    // withOpacity replaces the opacity instead of multiplying it, so the pill's fill is at 0.12
    // whatever the label colour's own opacity is.
    const Color primary = platformColor(PlatformColor::label, dark);
    return {platformColor(PlatformColor::secondaryLabel, dark), primary.withOpacity(0.12)};
}

QuillionHaloLook quillionHaloLook(double progress) {
    const double p = std::clamp(progress, 0.0, 1.0);
    return {0.5 + 0.5 * p, 0.9 * (1 - p)};
}

// The delay grows by 0.04 for each index and stops growing at 12: index 5 waits 0.2, index 40
// waits 0.48 like index 12, and a negative index doesn't wait.
double quillionAppearDelay(int index) {
    return std::clamp(index, 0, kQuillionAppearLastStep) * kQuillionAppearStep;
}

SoftCapsuleMetrics softCapsuleMetrics(SoftCapsuleSize size) {
    switch (size) {
        case SoftCapsuleSize::small:
            return {12, 10, ZovuVivar::Size::capsuleSmall};
        case SoftCapsuleSize::regular:
            break;
        case SoftCapsuleSize::large:
            return {13.5, 16, ZovuVivar::Size::capsuleLarge};
    }
    return {13, 12, ZovuVivar::Size::capsuleRegular};
}

// Adds the same amount to each channel and stops at 1, so a full channel stays put: 0xFF6417
// raised by 0.05 keeps red at 1 while green goes from about 0.39 to 0.44.
Color brightened(Color colour, double amount) {
    auto raise = [amount](double value) { return std::clamp(value + amount, 0.0, 1.0); };
    return {raise(colour.red), raise(colour.green), raise(colour.blue), colour.opacity};
}

SoftCapsuleLook softCapsuleLook(SoftCapsuleProminence prominence, Color tint,
                                const ControlState& state) {
    SoftCapsuleLook look;
    const bool dark = state.dark;
    const bool hovering = softHovering(state.hovering, state.enabled);
    using ZovuVivar::Palette::inkDark, ZovuVivar::Palette::inkHoverDark;
    using ZovuVivar::Palette::inkLight, ZovuVivar::Palette::inkHoverLight;
    switch (prominence) {
        case SoftCapsuleProminence::primary:
            look.foreground = dark ? Color::fromHex(0x151515) : Color::white();
            look.fill = Color::fromHex(dark ? (hovering ? inkHoverDark : inkDark)
                                            : (hovering ? inkHoverLight : inkLight));
            look.shadow = {{dark ? 0.3 : 0.12, 1.5, 1}, {dark ? 0.3 : 0.1, 6, 5}};
            break;
        case SoftCapsuleProminence::accent: {
            // Brightened before filledColours() is asked, so the label is picked for the hovered
            // fill and not for the one at rest.
            const auto filled = filledColours(brightened(tint, hovering ? 0.05 : 0));
            look.foreground = filled.label;
            look.fill = filled.fill;
            look.shadow = {{dark ? 0.3 : 0.1, 1.5, 1}, {dark ? 0.3 : 0.08, 6, 5}};
            break;
        }
        case SoftCapsuleProminence::secondary: {
            look.mediumWeight = false;
            // At rest as dark as body text's 4.5:1 needs on the grey fill.
            const double opacity = hovering ? 0.75 : kSoftSecondaryLabel;
            look.foreground = dark ? Color::white(opacity) : Color::black(opacity);
            // Pressed outranks hover, since a pressed control is normally hovered too.
            const SoftFillRole role = state.pressed ? SoftFillRole::pressed
                                      : hovering    ? SoftFillRole::hover
                                                    : SoftFillRole::rest;
            look.fill = ZovuVivar::fill(role, dark, state.highContrast);
            look.border = {1, QuillionFlat::outline(dark, state.highContrast)};
            break;
        }
    }
    look.scale = state.pressed ? ZovuVivar::pressScale(state.reduceMotion) : 1;
    // Disabled outranks pressed. With reduced motion a press is shown by dimming to 0.8.
    look.opacity = !state.enabled                        ? kQuillionDisabledOpacity
                   : state.pressed && state.reduceMotion ? 0.8
                                                         : 1;
    return look;
}

SoftMotionCurve softPressCurve(bool pressed, bool reduceMotion) {
    // Reduced motion is settled here, which is why both calls below pass false. Going down uses
    // the press curve and letting go the hover curve.
    if (reduceMotion)
        return SoftEaseInOut{ZovuVivar::Motion::reducedDuration};
    return pressed ? ZovuVivar::curve(SoftMotionRole::press, false)
                   : ZovuVivar::curve(SoftMotionRole::hover, false);
}

SoftIconLook softIconLook(bool showsRestingFill, const ControlState& state) {
    SoftIconLook look;
    const bool hovering = softHovering(state.hovering, state.enabled);
    // The first match wins: pressed, hover, then the resting fill. With none of them fillRole
    // stays empty and the fill is fully transparent.
    if (state.pressed)
        look.fillRole = SoftFillRole::pressed;
    else if (hovering)
        look.fillRole = SoftFillRole::hover;
    else if (showsRestingFill)
        look.fillRole = SoftFillRole::rest;
    look.fill = look.fillRole ? ZovuVivar::fill(*look.fillRole, state.dark, state.highContrast)
                              : Color::black(0);
    const double opacity = hovering || state.pressed ? 0.88 : state.highContrast ? 0.75 : 0.55;
    look.foreground = state.dark ? Color::white(opacity) : Color::black(opacity);
    look.scale = state.pressed ? ZovuVivar::pressScale(state.reduceMotion) : 1;
    look.opacity = state.enabled ? 1 : kSoftIconDisabledOpacity;
    return look;
}

SoftSegmentLook softSegmentLook(bool selected, bool dark, bool increasedContrast) {
    SoftSegmentLook look;
    // A little above the capsules' labels: two-line labels are small, and their strokes as
    // drawn read below their colour's figure.
    const double opacity = selected ? 0.92 : increasedContrast ? 0.74 : 0.7;
    look.label = dark ? Color::white(opacity) : Color::black(opacity);
    // The pill's values are set for an unselected segment as well; the selected flag changes only
    // the label.
    look.pillFill = dark ? Color::white(0.16) : Color::white();
    look.pillShadow = {dark ? 0.25 : 0.08, 1.5, 0.5};
    if (increasedContrast)
        look.pillBorder = {1, dark ? Color::white(0.28) : Color::black(0.22)};
    return look;
}

// Compares only what the kind uses: two lift effects with radii 8 and 12 are equal, and so are two
// fill effects with different scales, which softHoverLook() ignores for that kind.
bool SoftHoverEffect::operator==(const SoftHoverEffect& other) const {
    if (kind != other.kind)
        return false;
    switch (kind) {
        case Kind::lift:
            return scale == other.scale;
        case Kind::fill:
            return radius == other.radius;
        case Kind::liftAndFill:
            break;
    }
    return scale == other.scale && radius == other.radius;
}

SoftHoverLook softHoverLook(const SoftHoverEffect& effect, bool isEnabled, bool hovering, bool dark,
                            bool increasedContrast, bool reduceMotion) {
    const bool active = hovering && isEnabled;
    SoftHoverLook look;
    look.hasFill = effect.kind != SoftHoverEffect::Kind::lift;
    // The colour is set at rest too and only fillOpacity moves between 0 and 1, so a fade needn't
    // pass through another colour.
    look.fill = ZovuVivar::fill(SoftFillRole::hover, dark, increasedContrast);
    look.fillOpacity = look.hasFill && active ? 1 : 0;
    const double requested = effect.kind == SoftHoverEffect::Kind::fill ? 1 : effect.scale;
    look.scale = active ? ZovuVivar::hoverScale(requested, reduceMotion) : 1;
    return look;
}

SoftAppearLook softAppearLook(bool shown, bool reduceMotion) {
    if (shown)
        return {1, 1};
    return {0, ZovuVivar::appearScale(reduceMotion)};
}

// With reduced motion both scales are 1, so nothing changes size as it comes or goes.
SoftTransitionScales softTransitionScales(bool reduceMotion) {
    if (reduceMotion)
        return {1, 1};
    return {ZovuVivar::Motion::appearScale, ZovuVivar::Motion::dismissScale};
}

SoftSurfaceLook softPanelLook(ZovuVivarMaterial material, SoftElevation elevation,
                              std::optional<Color> tint, bool reduceTransparency, bool dark,
                              bool increasedContrast) {
    SoftSurfaceLook look;
    look.kind = ZovuVivar::surfaceKind(reduceTransparency, ZovuVivar::isLiquidGlassAvailable, true);
    look.shadow = ZovuVivar::shadow(elevation, dark);
    // look.kind has to be settled by now: the hairline here and the effect below both depend on
    // it.
    look.hairline = ZovuVivar::hairline(look.kind, dark, increasedContrast);
    const Color solid = ZovuVivar::solidSurface(dark);
    if (look.kind == SoftSurfaceKind::solid) {
        // Solid surfaces apply both shadow layers whatever their opacity; tint has no effect.
        look.fill = solid;
        return look;
    }
    switch (ZovuVivar::surfaceEffect(material, look.kind)) {
        case SoftSurfaceEffect::thinMaterial:
            look.fill = solid.withOpacity(kSoftMaterialThin);
            break;
        case SoftSurfaceEffect::ultraThinMaterial:
            look.fill = solid.withOpacity(kSoftMaterialUltraThin);
            break;
        default:
            look.fill = solid.withOpacity(kSoftMaterialRegular);
            break;
    }
    // The tint's own opacity is scaled, not replaced: a tint at 0.5 ends at half of
    // kSoftTintOpacity.
    if (tint)
        look.tint = tint->withOpacity(tint->opacity * kSoftTintOpacity);
    look.shadowLayer = look.shadow.isVisible();
    return look;
}

SoftSurfaceLook softCardLook(std::optional<Color> fill, SoftElevation elevation, bool dark,
                             bool increasedContrast) {
    SoftSurfaceLook look;
    look.kind = SoftSurfaceKind::solid;
    look.fill = fill.value_or(ZovuVivar::cardSurface(dark));
    look.shadow = ZovuVivar::shadow(elevation, dark);
    look.hairline = ZovuVivar::hairline(SoftSurfaceKind::solid, dark, increasedContrast);
    return look;
}

SoftSurfaceLook softInsetDockLook(bool reduceTransparency, bool dark, bool increasedContrast) {
    SoftSurfaceLook look;
    // Reduced transparency swaps the see-through white for the card surface, and the kind has to
    // change with it because the hairline is chosen from it.
    look.kind = reduceTransparency ? SoftSurfaceKind::solid : SoftSurfaceKind::material;
    look.fill =
        reduceTransparency ? ZovuVivar::cardSurface(dark) : Color::white(dark ? 0.15 : 0.62);
    look.shadow = {{dark ? 0.2 : 0.05, 1, 1}, SoftShadowLayer::none()};
    look.hairline = ZovuVivar::hairline(look.kind, dark, increasedContrast);
    return look;
}

// Room to leave around a surface for its shadow: the offset, three radii and 4 more. A radius of
// 32 with a y of 12 gives 12 + 96 + 4 = 112. The contact layer isn't measured, so it has to reach
// no further than the ambient one.
double softShadowMargin(const SoftShadow& shadow) {
    return std::abs(shadow.ambient.y) + 3 * shadow.ambient.radius + 4;
}

}  // namespace tidewick
