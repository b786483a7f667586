/*
 * Pins the colours, sizes, opacities and motion values that the look functions return for given
 * states. The functions are tested as plain computations: a test passes flags or a state built by
 * controlState, and compares fields of the returned look, without a window or QML. Several tests
 * keep changing one state object from check to check, so a flag set early still holds further down
 * and the order of the statements matters.
 */
#include <gtest/gtest.h>

#include "design/component_looks.h"
#include "design/theme_colors.h"
#include "design/window_palette_rules.h"

namespace tidewick {
namespace {

// The braces fill ControlState by position, so reordering its bool fields would change these
// states without a compile error. The three literals make the control enabled, with neither
// hovering nor pressed set.
ControlState controlState(bool dark, bool highContrast = false, bool reduceMotion = false) {
    return {dark, highContrast, reduceMotion, true, false, false};
}

TEST(QuillionButtonLook, StatesOfBothKinds) {
    const auto& accent = QuillionAccent::environmentDefault();
    using K = QuillionButtonKind;
    // Resting prominent: accent fill, white label, both shadows, no border.
    auto look = quillionButtonLook(K::prominent, accent, controlState(false));
    EXPECT_EQ(look.fill, Color::fromHex(0x5636E6));
    EXPECT_EQ(look.label, Color::white());
    EXPECT_EQ(look.border.width, 0);
    EXPECT_EQ(look.shadow, (SoftShadow{{0.04, 2, 1}, {0.09, 32, 12}}));
    // Dark mode keeps the geometry of both shadow layers and raises only their first numbers, from
    // 0.04 and 0.09 to 0.2 and 0.35.
    EXPECT_EQ(quillionButtonLook(K::prominent, accent, controlState(true)).shadow,
              (SoftShadow{{0.2, 2, 1}, {0.35, 32, 12}}));

    // Hover: a wash on prominent, a lighter fill on quiet; neither while disabled.
    auto hovered = controlState(false);
    hovered.hovering = true;
    EXPECT_EQ(quillionButtonLook(K::prominent, accent, hovered).washOpacity, 0.1);
    EXPECT_EQ(quillionButtonLook(K::quiet, accent, hovered).fill, Color::fromHex(0xE4E4E7));
    // The copy keeps hovering set, so these checks show that being disabled wins over hover: the
    // wash is 0 rather than 0.1, and quiet falls back from 0xE4E4E7 to 0xF4F4F5.
    auto disabled = hovered;
    disabled.enabled = false;
    look = quillionButtonLook(K::prominent, accent, disabled);
    EXPECT_EQ(look.washOpacity, 0);
    EXPECT_FALSE(look.shadow.isVisible());
    EXPECT_EQ(look.opacity, 0.45);
    EXPECT_EQ(quillionButtonLook(K::quiet, accent, disabled).fill, Color::fromHex(0xF4F4F5));

    // High contrast: prominent gains a 1-point border and loses the wash; quiet's edge darkens.
    auto contrast = hovered;
    // This state is hovered and enabled, so the wash of 0 below comes from high contrast alone.
    contrast.highContrast = true;
    look = quillionButtonLook(K::prominent, accent, contrast);
    EXPECT_EQ(look.border, (StrokeBorder{1, Color::black(0.25)}));
    EXPECT_EQ(look.washOpacity, 0);
    // From here the state is hovered, high contrast and dark at once. The quiet edge of 0.7 is to
    // be compared with the 0.45 that dark mode gives at normal contrast.
    contrast.dark = true;
    look = quillionButtonLook(K::quiet, accent, contrast);
    EXPECT_EQ(look.border, (StrokeBorder{1, Color::white(0.7)}));
    EXPECT_EQ(look.fill, Color::fromHex(0x52525B));
    // Quiet draws its edge at 3:1 against the window, so it reads as enabled.
    EXPECT_EQ(quillionButtonLook(K::quiet, accent, controlState(true)).border,
              (StrokeBorder{1, Color::white(0.45)}));
    EXPECT_EQ(quillionButtonLook(K::quiet, accent, controlState(false)).border,
              (StrokeBorder{1, Color::black(0.5)}));

    // Pressed: 0.97, except under reduce motion, where nothing animates.
    auto pressed = controlState(false);
    pressed.pressed = true;
    EXPECT_EQ(quillionButtonLook(K::quiet, accent, pressed).scale, 0.97);
    pressed.reduceMotion = true;
    look = quillionButtonLook(K::quiet, accent, pressed);
    EXPECT_EQ(look.scale, 1);
    EXPECT_FALSE(look.animates);
}

TEST(QuillionCardLook, LiftsOnlyWhenAsked) {
    auto state = controlState(false);
    state.hovering = true;
    // The pointer is over the card here too; with the first argument false, hovering changes
    // neither the offset nor the hairline.
    const auto still = quillionCardLook(false, state);
    EXPECT_EQ(still.yOffset, 0);
    EXPECT_EQ(still.border, (StrokeBorder{0.5, QuillionFlat::hairline(false, false)}));
    EXPECT_EQ(still.shadow, (SoftShadow{{0.04, 2, 1}, {0.09, 32, 12}}));
    const auto lifted = quillionCardLook(true, state);
    // Negative is upwards, since y grows downwards in Qt Quick.
    EXPECT_EQ(lifted.yOffset, -2);
    EXPECT_EQ(lifted.border.color, QuillionFlat::hairlineHover(false, false));
    state.reduceMotion = true;
    const auto reduced = quillionCardLook(true, state);
    // Reduce motion takes away the movement but keeps the hover hairline, so the card still
    // answers the pointer.
    EXPECT_EQ(reduced.yOffset, 0);
    EXPECT_EQ(reduced.border.color, QuillionFlat::hairlineHover(false, false));
    EXPECT_FALSE(reduced.animates);
    EXPECT_EQ(quillionCardLook(false, controlState(true, true)).border.width, 1);
    EXPECT_EQ(quillionCardLook(false, controlState(true)).fill, Color::fromHex(0x27272A));
}

TEST(QuillionAccents, PillHaloAndAppearDelay) {
    const auto& accent = QuillionAccent::environmentDefault();
    const auto tinted = quillionPillLook(true, accent, false);
    EXPECT_EQ(tinted.foreground, Color::fromHex(0x5636E6));
    // A tinted pill uses one accent colour twice, at full strength for the text and at 0.12 behind
    // it.
    EXPECT_EQ(tinted.background, Color::fromHex(0x5636E6, 0.12));
    const auto plain = quillionPillLook(false, accent, false);
    EXPECT_EQ(plain.foreground, platformColor(PlatformColor::secondaryLabel, false));
    EXPECT_DOUBLE_EQ(plain.background.opacity, 0.12);
    // The argument is the progress of the halo from 0 to 1. It grows from half to full size while
    // fading from 0.9 to nothing, so it has vanished when it reaches full size. Halfway the scale
    // is 0.5 + 0.5 * 0.5 = 0.75.
    EXPECT_EQ(quillionHaloLook(0).scale, 0.5);
    EXPECT_EQ(quillionHaloLook(0).opacity, 0.9);
    EXPECT_EQ(quillionHaloLook(1).scale, 1);
    EXPECT_EQ(quillionHaloLook(1).opacity, 0);
    EXPECT_DOUBLE_EQ(quillionHaloLook(0.5).scale, 0.75);
    // Each index adds 0.04 up to a cap at index 12: 5 gives 0.2 and 12 gives 0.48, and 40 stays at
    // 0.48 instead of reaching 1.6. A negative index counts as 0. The tolerance is there because
    // such products are not exact in binary.
    const std::pair<int, double> delays[] = {{-1, 0}, {0, 0}, {5, 0.2}, {12, 0.48}, {40, 0.48}};
    for (const auto& [index, delay] : delays)
        EXPECT_NEAR(quillionAppearDelay(index), delay, 1e-12) << index;
}

TEST(SoftCapsuleLook, ProminencesSizesAndStates) {
    using P = SoftCapsuleProminence;
    const Color tint = Color::fromHex(0x2457E6);
    const struct {
        SoftCapsuleSize size;
        double font, inset, height;
    } sizes[] = {{SoftCapsuleSize::small, 12, 10, 24},
                 {SoftCapsuleSize::regular, 13, 12, 28},
                 {SoftCapsuleSize::large, 13.5, 16, 33}};
    for (const auto& row : sizes) {
        const auto metrics = softCapsuleMetrics(row.size);
        EXPECT_EQ(metrics.fontSize, row.font);
        EXPECT_EQ(metrics.inset, row.inset);
        EXPECT_EQ(metrics.height, row.height);
    }

    auto state = controlState(true);
    auto look = softCapsuleLook(P::primary, tint, state);
    // Primary is a light capsule with near-black text in dark mode, and shows nothing of the blue
    // tint passed in.
    EXPECT_EQ(look.fill, Color::fromHex(0xECECEA));
    EXPECT_EQ(look.foreground, Color::fromHex(0x151515));
    EXPECT_EQ(look.shadow, (SoftShadow{{0.3, 1.5, 1}, {0.3, 6, 5}}));
    // Pressed while hovered keeps the hover fill; only the scale changes.
    state.hovering = state.pressed = true;
    look = softCapsuleLook(P::primary, tint, state);
    EXPECT_EQ(look.fill, Color::fromHex(0xDBDBD9));
    EXPECT_EQ(look.scale, 0.97);
    // Hover brightens the tint first, and the fill is derived from the brightened colour; doing it
    // the other way round could give a different fill.
    EXPECT_EQ(softCapsuleLook(P::accent, tint, state).fill,
              filledColours(brightened(tint, 0.05)).fill);
    EXPECT_EQ(softCapsuleLook(P::accent, tint, controlState(false)).foreground, Color::white());
    EXPECT_EQ(softCapsuleLook(P::accent, tint, controlState(false)).shadow,
              (SoftShadow{{0.1, 1.5, 1}, {0.08, 6, 5}}));

    // A disabled secondary capsule the pointer is over shows no hover and is at 0.45.
    state = controlState(false);
    state.hovering = true;
    state.enabled = false;
    look = softCapsuleLook(P::secondary, tint, state);
    // The rest fill is what proves that hover is ignored, as hovering is still set in this state.
    EXPECT_EQ(look.fill, ZovuVivar::fill(SoftFillRole::rest, false, false));
    EXPECT_EQ(look.foreground, Color::black(0.66));
    EXPECT_EQ(look.opacity, 0.45);
    EXPECT_FALSE(look.mediumWeight);
    // Under reduce motion a press dims instead of shrinking.
    state = controlState(false, false, true);
    state.pressed = true;
    look = softCapsuleLook(P::secondary, tint, state);
    EXPECT_EQ(look.scale, 1);
    // The 0.8 of a press under reduce motion is separate from the 0.45 of a disabled capsule, so
    // the two states stay distinguishable.
    EXPECT_EQ(look.opacity, 0.8);
    EXPECT_EQ(look.fill, ZovuVivar::fill(SoftFillRole::pressed, false, false));
    // Only secondary draws its edge, at 3:1 against the window.
    EXPECT_EQ(softCapsuleLook(P::secondary, tint, controlState(true, true)).border,
              (StrokeBorder{1, Color::white(0.7)}));
    EXPECT_EQ(softCapsuleLook(P::secondary, tint, controlState(false)).border,
              (StrokeBorder{1, Color::black(0.5)}));
    EXPECT_EQ(softCapsuleLook(P::primary, tint, controlState(true, true)).border.width, 0);
    // The amount is added to each colour channel and capped at 1, and opacity is left alone: 0.98
    // + 0.05 would be 1.03 and becomes 1, 0.5 becomes 0.55, 0 becomes 0.05, and 0.7 stays.
    EXPECT_EQ(brightened(Color{0.98, 0.5, 0, 0.7}, 0.05), (Color{1, 0.55, 0.05, 0.7}));

    // The first flag chooses between the 0.12 ease-out and the hover curve; setting the second as
    // well replaces the ease-out with a 0.15 ease-in-out. Both sides are wrapped in
    // SoftMotionCurve because the curves themselves are of different types.
    EXPECT_EQ(softPressCurve(true, false), SoftMotionCurve(SoftEaseOut{0.12}));
    EXPECT_EQ(softPressCurve(false, false), SoftMotionCurve(ZovuVivar::Motion::hover));
    EXPECT_EQ(softPressCurve(true, true), SoftMotionCurve(SoftEaseInOut{0.15}));
}

TEST(SoftIconLook, FillRolesAndDimming) {
    auto state = controlState(false);
    auto look = softIconLook(false, state);
    // fillRole is optional, and empty means no fill at all, which is not the same as the rest
    // role. With a first argument of true the icon has the rest fill even when the pointer is
    // elsewhere.
    EXPECT_FALSE(look.fillRole);
    EXPECT_EQ(look.foreground, Color::black(0.55));
    EXPECT_EQ(softIconLook(true, state).fillRole, SoftFillRole::rest);
    EXPECT_EQ(softIconLook(false, controlState(true, true)).foreground, Color::white(0.75));
    state.hovering = true;
    EXPECT_EQ(softIconLook(false, state).fillRole, SoftFillRole::hover);
    EXPECT_EQ(softIconLook(false, state).foreground, Color::black(0.88));
    // Hovering stays set, so the pressed role has to win over the hover role.
    state.pressed = true;
    state.reduceMotion = true;
    look = softIconLook(false, state);
    EXPECT_EQ(look.fillRole, SoftFillRole::pressed);
    EXPECT_EQ(look.scale, 1);
    // Unlike a soft capsule, which dims to 0.8, an icon pressed under reduce motion keeps full
    // opacity; the pressed fill is the feedback.
    EXPECT_EQ(look.opacity, 1);
    // Hovering is still set from above, so the missing fill shows that disabled wins here as well.
    // The icon dims to 0.4, not to the capsule's 0.45.
    state.enabled = false;
    state.pressed = false;
    look = softIconLook(false, state);
    EXPECT_FALSE(look.fillRole);
    EXPECT_EQ(look.opacity, 0.4);
}

TEST(SoftSegmentLook, LabelsPillAndReselection) {
    // The flags are selected, dark and increased contrast, in that order. All are bools, so a
    // swapped pair would still compile.
    EXPECT_EQ(softSegmentLook(true, false, false).label, Color::black(0.92));
    EXPECT_EQ(softSegmentLook(false, false, false).label, Color::black(0.7));
    EXPECT_EQ(softSegmentLook(false, true, true).label, Color::white(0.74));
    const auto dark = softSegmentLook(true, true, false);
    EXPECT_EQ(dark.pillFill, Color::white(0.16));
    EXPECT_EQ(dark.pillShadow, (SoftShadowLayer{0.25, 1.5, 0.5}));
    EXPECT_EQ(dark.pillBorder.width, 0);
    EXPECT_EQ(softSegmentLook(true, false, true).pillBorder, (StrokeBorder{1, Color::black(0.22)}));
    // Picking the segment that is already selected reports that there is nothing to write; only a
    // different value does.
    EXPECT_FALSE(softSegmentWrites(std::string("Day"), std::string("Day")));
    EXPECT_TRUE(softSegmentWrites(std::string("Day"), std::string("Week")));
}

TEST(SoftHoverLook, EffectsClampAndDisable) {
    using E = SoftHoverEffect;
    // The lift is held between 1 and 1.02, so 1.05 comes out as 1.02 and 0.9 as 1. Reduce motion
    // drops the lift, and a disabled control gets neither lift nor fill.
    const struct {
        E effect;
        bool enabled, reduce;
        double scale, fillOpacity;
    } rows[] = {
        {E::lift(1.05), true, false, 1.02, 0},
        {E::lift(0.9), true, false, 1, 0},
        {E::lift(1.02), true, true, 1, 0},
        {E::fill(13), true, false, 1, 1},
        {E::liftAndFill(1.01, 8), true, false, 1.01, 1},
        {E::liftAndFill(1.01, 8), false, false, 1, 0},
    };
    for (const auto& row : rows) {
        // Hovering is the third argument and the only one that differs between the two calls, so
        // every row is checked both under the pointer and at rest.
        const auto look = softHoverLook(row.effect, row.enabled, true, false, false, row.reduce);
        EXPECT_DOUBLE_EQ(look.scale, row.scale);
        EXPECT_EQ(look.fillOpacity, row.fillOpacity);
        // Not hovering: always at rest.
        const auto rest = softHoverLook(row.effect, row.enabled, false, false, false, row.reduce);
        EXPECT_EQ(rest.scale, 1);
        EXPECT_EQ(rest.fillOpacity, 0);
    }
    EXPECT_EQ(softHoverLook(E::fill(4), true, true, true, true, false).fill, Color::white(0.18));
    // A default-made effect is the largest lift allowed, not an effect that does nothing.
    EXPECT_EQ(E::lift(1.02), E{});
    EXPECT_EQ(E::fill(13), E::fill(13));
    // A lift of 1 would not move anything, yet the two differ: equality compares which effect it
    // is and not just what it would show.
    EXPECT_NE(E::fill(13), E::liftAndFill(1, 13));

    // The first argument says whether the view has appeared. Before that it is slightly small;
    // under reduce motion it keeps full size and only fades in from opacity 0.
    EXPECT_EQ(softAppearLook(false, false).scale, 0.96);
    EXPECT_EQ(softAppearLook(false, true).scale, 1);
    EXPECT_EQ(softAppearLook(false, true).opacity, 0);
    EXPECT_EQ(softTransitionScales(false).inserted, 0.96);
    EXPECT_EQ(softTransitionScales(false).removed, 0.97);
    EXPECT_EQ(softTransitionScales(true).removed, 1);
}

TEST(SoftSurfaceLook, PanelCardAndDock) {
    const Color tint = Color::fromHex(0xFF6417);
    // Material: translucent, tinted at 0.08, no shadow layer at all when flat.
    auto panel =
        softPanelLook(ZovuVivarMaterial::clear, SoftElevation::flat, tint, false, false, false);
    // The three flags of softPanelLook are reduce transparency, dark and increased contrast, in
    // that order.
    EXPECT_EQ(panel.kind, SoftSurfaceKind::material);
    EXPECT_LT(panel.fill.opacity, 1);
    EXPECT_EQ(panel.tint, tint.withOpacity(0.08));
    EXPECT_FALSE(panel.shadowLayer);
    EXPECT_EQ(panel.hairline.inner, Color::white(0.6));
    // The regular material must be more opaque than the clear one. The comparison needs the clear
    // panel from above, so it has to come before panel is assigned again.
    EXPECT_GT(softPanelLook(ZovuVivarMaterial::regular, SoftElevation::flat, std::nullopt, false,
                            false, false)
                  .fill.opacity,
              panel.fill.opacity);
    // Solid under reduce transparency: the palette fill, no tint, both shadows even when flat.
    panel = softPanelLook(ZovuVivarMaterial::clear, SoftElevation::flat, tint, true, true, false);
    EXPECT_EQ(panel.kind, SoftSurfaceKind::solid);
    EXPECT_EQ(panel.fill, Color::fromHex(0x282827));
    EXPECT_FALSE(panel.tint);
    EXPECT_TRUE(panel.shadowLayer);
    // The fields are the width, the inner line and the outer line, and nullopt leaves a line out.
    // Normally the line is inside the edge; increased contrast moves it outside and widens it from
    // 0.5 to 1.
    EXPECT_EQ(panel.hairline, (SoftHairline{0.5, Color::white(0.09), std::nullopt}));
    // Increased contrast: one outer 1-point line on every kind.
    for (bool reduce : {false, true}) {
        const auto line = softPanelLook(ZovuVivarMaterial::regular, SoftElevation::panel,
                                        std::nullopt, reduce, false, true)
                              .hairline;
        EXPECT_EQ(line, (SoftHairline{1, std::nullopt, Color::black(0.22)}));
    }

    const auto card = softCardLook(tint, SoftElevation::card, false, false);
    // A card takes the tint itself as its fill, where a translucent panel only lays it over at
    // 0.08.
    EXPECT_EQ(card.fill, tint);
    EXPECT_EQ(card.hairline.inner, Color::black(0.08));
    EXPECT_EQ(card.shadow, ZovuVivar::shadow(SoftElevation::card, false));
    EXPECT_EQ(softCardLook(std::nullopt, SoftElevation::card, true, false).fill,
              Color::fromHex(0x2A2A29));

    auto dock = softInsetDockLook(true, false, false);
    EXPECT_EQ(dock.fill, Color::white());
    EXPECT_EQ(dock.hairline, (SoftHairline{0.5, Color::black(0.08), std::nullopt}));
    dock = softInsetDockLook(false, true, false);
    EXPECT_EQ(dock.fill, Color::white(0.15));
    // This dock has an outer line, where the one before has an inner line only.
    EXPECT_EQ(dock.hairline.outer, Color::black(0.3));
    EXPECT_EQ(dock.shadow.contact, (SoftShadowLayer{0.2, 1, 1}));

    EXPECT_EQ(softShadowMargin({{0.1, 1, 1}, {0.2, 10, -5}}), 39);
}

}  // namespace
}  // namespace tidewick
