/*
 * Pins the design constants and the small functions that pick or derive values from them: accent
 * tones, surface kinds, hairlines, shadows, fills, scales and motion. Appearance, contrast and
 * similar conditions are passed in as plain flags, so the functions are checked as pure mappings
 * with no setup or shared state. Most tests are tables of literals that must change together with
 * the tokens. The last two follow a spring further, first to the time it takes to settle, then to
 * a duration and easing curve whose peak has to match that of the spring itself.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "design/accents.h"
#include "design/zovuvivar_tokens.h"

namespace tidewick {
namespace {

// The dark tone drives all the derived colours here: solid, fill and both gradient stops are the
// same value, so the gradient is in effect flat. The light tone shows up only in equality.
TEST(QuillionAccent, PalettesAndDerivedColours) {
    struct Row {
        const QuillionAccent& accent;
        std::uint32_t light, dark;
    };
    const Row rows[] = {
        {QuillionAccent::lumiquay(), 0xFF86B8, 0xE62E72},
        {QuillionAccent::orrandel(), 0x9384FF, 0x5636E6},
        {QuillionAccent::vesperin(), 0x45E3D3, 0x0B92AE},
        {QuillionAccent::quorrel(), 0x6FC3FF, 0x2457E6},
        {QuillionAccent::talvenne(), 0xFFB547, 0xFF6417},
        {QuillionAccent::serrowin(), 0x8AE36E, 0x17A653},
        {QuillionAccent::ambrisk(), 0xFF6B6B, 0xD81E5B},
        {QuillionAccent::hollivar(), 0xD77BFF, 0x8F25DB},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.accent.light, Color::fromHex(row.light));
        EXPECT_EQ(row.accent.dark, Color::fromHex(row.dark));
        EXPECT_EQ(row.accent.solid(), row.accent.dark);
        EXPECT_EQ(row.accent.fill(), row.accent.dark);
        EXPECT_EQ(row.accent.gradient()[0], row.accent.dark);
        EXPECT_EQ(row.accent.gradient()[1], row.accent.dark);
    }
    // Two names for one value, compared by tones: the first is equal to another accent in the
    // table, the second says which accent applies when none is set.
    EXPECT_EQ(QuillionAccent::fenwary(), QuillionAccent::hollivar());
    EXPECT_EQ(QuillionAccent::environmentDefault(), QuillionAccent::orrandel());
    // Equality is both tones: one that differs only in `light` is a change.
    const QuillionAccent same{QuillionAccent::orrandel().light, QuillionAccent::orrandel().dark};
    EXPECT_EQ(same, QuillionAccent::orrandel());
    // The light tone differs by a single step in blue, FE against FF, which is enough to make the
    // accents unequal. A comparison that looked only at the dark tone would miss such a change.
    EXPECT_NE((QuillionAccent{Color::fromHex(0x9384FE), same.dark}), same);

    const auto& accent = QuillionAccent::quorrel();
    // The four opacities are separate choices, not a sum. The first flag alone adds 0.13 to 0.12
    // and the second alone adds 0.08, which together would give 0.33, yet both flags give 0.35.
    EXPECT_EQ(accent.tint(false, false), accent.dark.withOpacity(0.12));
    EXPECT_EQ(accent.tint(true, false), accent.dark.withOpacity(0.25));
    EXPECT_EQ(accent.tint(false, true), accent.dark.withOpacity(0.2));
    EXPECT_EQ(accent.tint(true, true), accent.dark.withOpacity(0.35));
}

TEST(Colour, HexIgnoresTheTopByte) {
    // Opacity comes from the second argument alone. The FF on top is dropped and not read as
    // alpha, so an eight-digit value gives the same colour as its lower six digits.
    EXPECT_EQ(Color::fromHex(0xFF34C759, 0.5), Color::fromHex(0x34C759, 0.5));
    const auto active = Color::fromHex(0x34C759);
    // Each channel is its byte divided by 255: 34 hex is 52, C7 is 199 and 59 is 89. Opacity
    // defaults to 1 when it is left out.
    EXPECT_DOUBLE_EQ(active.red, 52 / 255.0);
    EXPECT_DOUBLE_EQ(active.green, 199 / 255.0);
    EXPECT_DOUBLE_EQ(active.blue, 89 / 255.0);
    EXPECT_EQ(active.opacity, 1);
    EXPECT_EQ(Color::fromHex(0, 0.3), Color::black(0.3));
    EXPECT_EQ(Color::fromHex(0xFFFFFF, 0.3), Color::white(0.3));
}

TEST(QuillionFlat, Tokens) {
    EXPECT_EQ(QuillionFlat::card(false), Color::white());
    EXPECT_EQ(QuillionFlat::card(true), Color::fromHex(0x27272A));
    EXPECT_EQ(QuillionFlat::group(false), Color::fromHex(0xF4F4F5));
    EXPECT_EQ(QuillionFlat::group(true), Color::fromHex(0x27272A));
    // The second flag moves the shade away from the page in both appearances: darker in light,
    // F4F4F5 to E4E4E7, and lighter in dark, 3F3F46 to 52525B.
    EXPECT_EQ(QuillionFlat::quiet(false, false), Color::fromHex(0xF4F4F5));
    EXPECT_EQ(QuillionFlat::quiet(false, true), Color::fromHex(0xE4E4E7));
    EXPECT_EQ(QuillionFlat::quiet(true, false), Color::fromHex(0x3F3F46));
    EXPECT_EQ(QuillionFlat::quiet(true, true), Color::fromHex(0x52525B));
    // Lines are translucent black on light and translucent white on dark. The second flag
    // strengthens them, and each hover value below is stronger than its resting partner, for
    // example 0.12 against 0.07.
    EXPECT_EQ(QuillionFlat::hairline(false, false), Color::black(0.07));
    EXPECT_EQ(QuillionFlat::hairline(false, true), Color::black(0.25));
    EXPECT_EQ(QuillionFlat::hairline(true, false), Color::white(0.08));
    EXPECT_EQ(QuillionFlat::hairline(true, true), Color::white(0.3));
    EXPECT_EQ(QuillionFlat::hairlineHover(false, false), Color::black(0.12));
    EXPECT_EQ(QuillionFlat::hairlineHover(false, true), Color::black(0.4));
    EXPECT_EQ(QuillionFlat::hairlineHover(true, false), Color::white(0.14));
    EXPECT_EQ(QuillionFlat::hairlineHover(true, true), Color::white(0.45));
    EXPECT_EQ(QuillionFlat::hairlineWidth, 0.5);

    // Each shadow has two layers, and the middle number of a layer is its radius. Dark changes
    // only the first number of each layer, so the shape stays the same in both appearances.
    EXPECT_EQ(QuillionFlat::shadow(false, true), (SoftShadow{{0.04, 2, 1}, {0.09, 32, 12}}));
    EXPECT_EQ(QuillionFlat::shadow(true, true), (SoftShadow{{0.2, 2, 1}, {0.35, 32, 12}}));
    for (bool dark : {false, true}) {
        // An unlifted shadow keeps its radius and only stops being visible. Code that needs to
        // know whether there is a shadow has to ask isVisible() and not test the radius for zero.
        const auto unlifted = QuillionFlat::shadow(dark, false);
        EXPECT_FALSE(unlifted.isVisible());
        EXPECT_EQ(unlifted.ambient.radius, 32);  // the layers stay, drawing nothing
    }
}

TEST(ZovuVivarTokens, SurfaceKindAndEffect) {
    using ZovuVivar::surfaceKind;
    for (bool available : {false, true}) {
        for (bool allowed : {false, true}) {
            // The first flag wins outright: solid whatever the other two say. Without it, glass
            // needs both availability and permission, and one of them missing gives the material.
            // The loops cover all eight combinations.
            EXPECT_EQ(surfaceKind(true, available, allowed), SoftSurfaceKind::solid);
            EXPECT_EQ(surfaceKind(false, available, allowed), available && allowed
                                                                  ? SoftSurfaceKind::liquidGlass
                                                                  : SoftSurfaceKind::material);
        }
    }
    // The constant is false here, so the glass cases below are reached by naming the kind
    // directly.
    EXPECT_FALSE(ZovuVivar::isLiquidGlassAvailable);
    // The kind is decided first, the material only refines it. Glass has fewer grades, so thin
    // becomes regular glass, while the material kind keeps thin apart and turns clear into the
    // thinnest grade. For solid even clear is filled.
    EXPECT_EQ(ZovuVivar::surfaceEffect(ZovuVivarMaterial::thin, SoftSurfaceKind::liquidGlass),
              SoftSurfaceEffect::regularGlass);
    EXPECT_EQ(ZovuVivar::surfaceEffect(ZovuVivarMaterial::clear, SoftSurfaceKind::liquidGlass),
              SoftSurfaceEffect::clearGlass);
    EXPECT_EQ(ZovuVivar::surfaceEffect(ZovuVivarMaterial::regular, SoftSurfaceKind::material),
              SoftSurfaceEffect::regularMaterial);
    EXPECT_EQ(ZovuVivar::surfaceEffect(ZovuVivarMaterial::thin, SoftSurfaceKind::material),
              SoftSurfaceEffect::thinMaterial);
    EXPECT_EQ(ZovuVivar::surfaceEffect(ZovuVivarMaterial::clear, SoftSurfaceKind::material),
              SoftSurfaceEffect::ultraThinMaterial);
    EXPECT_EQ(ZovuVivar::surfaceEffect(ZovuVivarMaterial::clear, SoftSurfaceKind::solid),
              SoftSurfaceEffect::solidFill);
}

TEST(ZovuVivarTokens, Hairlines) {
    using ZovuVivar::hairline;
    struct Row {
        SoftSurfaceKind kind;
        bool dark, contrast;
        SoftHairline expected;
    };
    // Contrast is settled before the kind: glass and solid in dark get the same line of width 1
    // with its colour in the last slot. Without contrast the width is 0.5 and the kind decides the
    // colours: material uses both slots, solid only the first of them, and glass neither.
    const Row rows[] = {
        {SoftSurfaceKind::liquidGlass, false, true, {1, std::nullopt, SoftRGBA::black(0.22)}},
        {SoftSurfaceKind::liquidGlass, true, true, {1, std::nullopt, SoftRGBA::white(0.28)}},
        {SoftSurfaceKind::solid, true, true, {1, std::nullopt, SoftRGBA::white(0.28)}},
        {SoftSurfaceKind::liquidGlass, true, false, {0.5, std::nullopt, std::nullopt}},
        {SoftSurfaceKind::material,
         true,
         false,
         {0.5, SoftRGBA::white(0.16), SoftRGBA::black(0.3)}},
        {SoftSurfaceKind::material,
         false,
         false,
         {0.5, SoftRGBA::white(0.6), SoftRGBA::black(0.05)}},
        {SoftSurfaceKind::solid, true, false, {0.5, SoftRGBA::white(0.09), std::nullopt}},
        {SoftSurfaceKind::solid, false, false, {0.5, SoftRGBA::black(0.08), std::nullopt}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(hairline(row.kind, row.dark, row.contrast), row.expected)
            << static_cast<int>(row.kind) << " dark " << row.dark << " contrast " << row.contrast;
}

TEST(ZovuVivarTokens, ShadowsAndFills) {
    using ZovuVivar::shadow;
    for (bool dark : {false, true}) {
        EXPECT_EQ(shadow(SoftElevation::flat, dark), SoftShadow::none());
        EXPECT_FALSE(shadow(SoftElevation::flat, dark).isVisible());
    }
    // As with the flat tokens, dark raises only the first number of each layer: the card goes from
    // 0.06 to 0.16 and from 0.08 to 0.2 with the other figures untouched.
    EXPECT_EQ(shadow(SoftElevation::card, false), (SoftShadow{{0.06, 0.75, 0.5}, {0.08, 7, 4}}));
    EXPECT_EQ(shadow(SoftElevation::card, true), (SoftShadow{{0.16, 0.75, 0.5}, {0.2, 7, 4}}));
    EXPECT_EQ(shadow(SoftElevation::panel, false), (SoftShadow{{0.05, 1, 1}, {0.12, 12, 8}}));
    EXPECT_EQ(shadow(SoftElevation::panel, true), (SoftShadow{{0.2, 1, 1}, {0.35, 12, 8}}));
    EXPECT_EQ(shadow(SoftElevation::floating, false), (SoftShadow{{0.04, 3, 2}, {0.12, 18, 12}}));
    EXPECT_EQ(shadow(SoftElevation::floating, true), (SoftShadow{{0.2, 3, 2}, {0.4, 18, 12}}));
    // The count is pinned so that a new elevation fails here until its shadows are added above.
    EXPECT_EQ(allSoftElevations().size(), 4u);

    struct Row {
        SoftFillRole role;
        double light, dark;
    };
    // Within each appearance the opacity rises from track through rest and hover to pressed, so
    // each state stands out from the one before it. Keep that order when tuning a value.
    const Row rows[] = {{SoftFillRole::track, 0.05, 0.07},
                        {SoftFillRole::rest, 0.068, 0.08},
                        {SoftFillRole::hover, 0.1, 0.12},
                        {SoftFillRole::pressed, 0.14, 0.16}};
    for (const auto& row : rows) {
        EXPECT_DOUBLE_EQ(ZovuVivar::fillOpacity(row.role, false, false), row.light);
        EXPECT_DOUBLE_EQ(ZovuVivar::fillOpacity(row.role, true, false), row.dark);
        // The last flag adds a flat 0.06 to whichever base applies. The sum is compared with a
        // tolerance of a few rounding steps, because 0.068 + 0.06 need not be exact in binary.
        EXPECT_DOUBLE_EQ(ZovuVivar::fillOpacity(row.role, false, true), row.light + 0.06);
        EXPECT_DOUBLE_EQ(ZovuVivar::fillOpacity(row.role, true, true), row.dark + 0.06);
        // A fill is white on dark and black on light at the opacity found above, so it tints
        // whatever lies under it and has no hue of its own.
        EXPECT_EQ(ZovuVivar::fill(row.role, true, false), SoftRGBA::white(row.dark));
        EXPECT_EQ(ZovuVivar::fill(row.role, false, false), SoftRGBA::black(row.light));
    }
    // Anchors the sum to a literal: 0.16 for pressed in dark plus 0.06.
    EXPECT_DOUBLE_EQ(ZovuVivar::fillOpacity(SoftFillRole::pressed, true, true), 0.22);
}

TEST(ZovuVivarTokens, PaletteColoursAndGeometry) {
    EXPECT_EQ(ZovuVivar::solidSurface(false), SoftRGBA::fromHex(0xF6F6F5));
    EXPECT_EQ(ZovuVivar::solidSurface(true), SoftRGBA::fromHex(0x282827));
    EXPECT_EQ(ZovuVivar::cardSurface(false), SoftRGBA::fromHex(0xFFFFFF));
    EXPECT_EQ(ZovuVivar::cardSurface(true), SoftRGBA::fromHex(0x2A2A29));
    EXPECT_EQ(ZovuVivar::ink(false), SoftRGBA::fromHex(0x151515));
    EXPECT_EQ(ZovuVivar::ink(true), SoftRGBA::fromHex(0xECECEA));
    EXPECT_EQ(ZovuVivar::activeColor(false), SoftRGBA::fromHex(0x34C759));
    EXPECT_EQ(ZovuVivar::activeColor(true), SoftRGBA::fromHex(0x30D158));

    // The inner corner radius is the outer one less the gap, but no smaller than the last
    // argument: 22 - 8 = 14 beats 10, while a minimum of 16 beats 14.
    EXPECT_EQ(ZovuVivar::concentric(22, 8, 10), 14);
    EXPECT_EQ(ZovuVivar::concentric(22, 8, 16), 16);
    // The requested scale is held between 1 and 1.02, so 1.05 is cut to 1.02 and 0.9 is raised to
    // 1. The flag overrides the request and gives 1, meaning no scaling.
    EXPECT_EQ(ZovuVivar::hoverScale(1.05, false), 1.02);
    EXPECT_EQ(ZovuVivar::hoverScale(0.9, false), 1);
    EXPECT_EQ(ZovuVivar::hoverScale(1.01, false), 1.01);
    EXPECT_EQ(ZovuVivar::hoverScale(1.01, true), 1);
    // NaN compares false with everything, so two ordinary limit checks would let it through into
    // the layout; it has to come out as 1.
    EXPECT_EQ(ZovuVivar::hoverScale(std::nan(""), false), 1);
    EXPECT_EQ(ZovuVivar::appearScale(false), 0.96);
    EXPECT_EQ(ZovuVivar::appearScale(true), 1);
    EXPECT_EQ(ZovuVivar::pressScale(false), 0.97);
    EXPECT_EQ(ZovuVivar::pressScale(true), 1);
}

TEST(ZovuVivarTokens, MotionCurves) {
    using ZovuVivar::curve;
    // The expected value is wrapped in the curve type, so the kind of curve is compared along with
    // its numbers. Dismiss and press are short ease-outs, the other four roles are springs.
    EXPECT_EQ(curve(SoftMotionRole::appear, false), SoftMotionCurve(SoftSpring{0.4, 0.86}));
    EXPECT_EQ(curve(SoftMotionRole::dismiss, false), SoftMotionCurve(SoftEaseOut{0.2}));
    EXPECT_EQ(curve(SoftMotionRole::selection, false), SoftMotionCurve(SoftSpring{0.3, 0.85}));
    EXPECT_EQ(curve(SoftMotionRole::hover, false), SoftMotionCurve(SoftSpring{0.35, 0.75}));
    EXPECT_EQ(curve(SoftMotionRole::press, false), SoftMotionCurve(SoftEaseOut{0.12}));
    EXPECT_EQ(curve(SoftMotionRole::pop, false), SoftMotionCurve(SoftSpring{0.3, 0.7}));
    // With the flag set the role no longer matters: each gets the same short ease, without a
    // spring and so without overshoot.
    for (auto role : allSoftMotionRoles())
        EXPECT_EQ(curve(role, true), SoftMotionCurve(SoftEaseInOut{0.15}));
    EXPECT_EQ(allSoftMotionRoles().size(), 6u);
}

TEST(SoftSpring, SettleDurations) {
    struct Row {
        SoftSpring spring;
        double settle;
    };
    // Settling takes at least as long as the response in every row, and longer when the damping is
    // low: hover, with response 0.35 and damping 0.75, needs the same 0.47 as appear, with 0.4 and
    // 0.86. In the last row the result equals the response.
    const Row rows[] = {
        {ZovuVivar::Motion::appear, 0.47},
        {ZovuVivar::Motion::selection, 0.35},
        {ZovuVivar::Motion::hover, 0.47},
        {ZovuVivar::Motion::pop, 0.43},
        {{0.5, 1}, 0.68},
        {{1, 0.1}, 3.01},
        {{3.5, 0.5}, 3.5},
    };
    for (const auto& row : rows)
        EXPECT_NEAR(row.spring.settleDuration(), row.settle, 1e-9)
            << row.spring.response << ", " << row.spring.dampingFraction;
}

TEST(SoftSpring, EasingOvershootsAsTheSpringDoes) {
    // The list mixes springs that overshoot with one damped at exactly 1 and one above it, so both
    // outcomes of the conversion are exercised.
    for (const auto& spring :
         {QuillionMotion::snappy, QuillionMotion::smooth, QuillionMotion::bouncy,
          ZovuVivar::Motion::appear, SoftSpring{0.5, 1}, SoftSpring{0.4, 1.5}}) {
        const auto easing = springEasing(spring);
        // Seconds are rounded to whole milliseconds, not cut off: 0.47 s becomes 470 even if the
        // product lands just below it.
        EXPECT_EQ(easing.durationMs, std::lround(spring.settleDuration() * 1000));
        // The spring's own first peak, sampled.
        double springPeak = 0;
        // Half-millisecond steps find the peak closely enough for the 1e-4 tolerance. Three
        // seconds also matters for springs that never pass 1: their largest sample is the last,
        // which has to have come close to 1 by then.
        for (double t = 0; t < 3; t += 0.0005)
            springPeak = std::max(springPeak, springPosition(spring, t));
        EXPECT_NEAR(springPeak - 1, springOvershoot(spring), 1e-4) << spring.dampingFraction;
        // Below a thousandth the overshoot is dropped and the easing carries no back value. The
        // loop has to move on here, as the checks below dereference that optional.
        if (springOvershoot(spring) < 0.001) {
            EXPECT_FALSE(easing.outBackOvershoot) << spring.dampingFraction;
            continue;
        }
        ASSERT_TRUE(easing.outBackOvershoot) << spring.dampingFraction;
        double easingPeak = 0;
        // An integer counter reaches both 0 and 1 exactly; adding 0.001 repeatedly would drift and
        // could miss the end.
        for (int i = 0; i <= 1000; ++i)
            easingPeak = std::max(easingPeak, outBackEasing(*easing.outBackOvershoot, i / 1000.0));
        EXPECT_NEAR(easingPeak - 1, springOvershoot(spring), 1e-4) << spring.dampingFraction;
        // Exact on purpose: the curve has to end on the target itself, or the animated value would
        // stop slightly off.
        EXPECT_EQ(outBackEasing(*easing.outBackOvershoot, 1), 1);
    }
    EXPECT_NEAR(springOvershoot(QuillionMotion::bouncy), 0.107, 0.001);
    EXPECT_EQ(springOvershoot(SoftSpring{0.5, 1}), 0);
}

}  // namespace
}  // namespace tidewick
