#pragma once
// How each component of the design system looks in a given state: fills, lines, shadows, scales,
// opacities and the curves that animate them. The QML views only bind to these.

#include <optional>

#include "design/accents.h"
#include "design/colour.h"
#include "design/motion.h"
#include "design/zovuvivar_tokens.h"

namespace tidewick {

// What the environment and the pointer say about one control.
struct ControlState {
    bool dark = false;
    bool highContrast = false;
    bool reduceMotion = false;
    bool enabled = true;
    bool hovering = false;
    bool pressed = false;
};

// A stroke drawn inside a shape's edge; none when `width` is 0.
struct StrokeBorder {
    double width = 0;
    Color color;
    bool operator==(const StrokeBorder&) const = default;
};

// ---- Flat components -------------------------------------------------------------------------

enum class QuillionButtonKind { prominent, quiet };

struct QuillionButtonLook {
    Color fill;
    double washOpacity = 0;  // white over the fill
    StrokeBorder border;
    Color label;
    SoftShadow shadow;  // contact (2, y 1) then ambient (32, y 12)
    double scale = 1;
    double opacity = 1;
    bool animates = true;
};
inline constexpr double kQuillionButtonRadius = 9;
inline constexpr double kQuillionButtonInsetX = 14;
inline constexpr double kQuillionButtonInsetY = 7;
inline constexpr double kQuillionButtonFontSize = 13;
inline constexpr double kQuillionDisabledOpacity = 0.45;
QuillionButtonLook quillionButtonLook(QuillionButtonKind kind, const QuillionAccent& accent,
                                      const ControlState& state);

struct QuillionCardLook {
    Color fill;
    StrokeBorder border;
    SoftShadow shadow;
    double yOffset = 0;
    bool animates = true;
};
inline constexpr double kQuillionCardRadius = 18;
// `hovering` counts only for a card that lifts.
QuillionCardLook quillionCardLook(bool lifts, const ControlState& state);

struct QuillionPillLook {
    Color foreground;
    Color background;
};
QuillionPillLook quillionPillLook(bool tinted, const QuillionAccent& accent, bool dark);

// The pulse dot's halo at a point of its cycle (0 = off, behind the core; 1 = on, grown to twice
// the core and faded out).
struct QuillionHaloLook {
    double scale = 0.5;
    double opacity = 0.9;
};
QuillionHaloLook quillionHaloLook(double progress);
inline constexpr double kQuillionHaloFill = 0.35;
inline constexpr double kQuillionPulsePeriod = 1.4;

inline constexpr double kQuillionCheckPopHide = 1.2;
inline constexpr double kQuillionCheckPopHiddenScale = 0.2;

// The staggered entrance: min(index, 12) x 0.04 s; a negative index starts at once.
double quillionAppearDelay(int index);
inline constexpr double kQuillionAppearRise = 10;

// ---- ZovuVivar -------------------------------------------------------------------------------

enum class SoftCapsuleProminence { primary, accent, secondary };
enum class SoftCapsuleSize { small, regular, large };

struct SoftCapsuleMetrics {
    double fontSize = 13;
    double inset = 12;
    double height = 28;
};
SoftCapsuleMetrics softCapsuleMetrics(SoftCapsuleSize size);

struct SoftCapsuleLook {
    bool mediumWeight = true;
    Color foreground;
    Color fill;
    SoftShadow shadow;
    StrokeBorder border;
    double scale = 1;
    double opacity = 1;
};
// `tint` is the environment's accent colour; only the accent prominence reads it.
SoftCapsuleLook softCapsuleLook(SoftCapsuleProminence prominence, Color tint,
                                const ControlState& state);
// The toolkit's brightness: each component raised by the amount, capped at 1.
Color brightened(Color colour, double amount);
// What the pointer gives a control: hover only while it is enabled.
inline bool softHovering(bool pointerInside, bool enabled) {
    return pointerInside && enabled;
}
// The curve bound to the pressed flag: the press ease going down, the hover spring coming back.
SoftMotionCurve softPressCurve(bool pressed, bool reduceMotion);
// The curve bound to hovering, whatever reduce motion says.
inline constexpr SoftEaseOut kSoftHoverFade{ZovuVivar::Motion::pressDuration};

struct SoftIconLook {
    std::optional<SoftFillRole> fillRole;
    Color fill;  // transparent when there is no fill role
    Color foreground;
    double scale = 1;
    double opacity = 1;
};
SoftIconLook softIconLook(bool showsRestingFill, const ControlState& state);
inline constexpr double kSoftIconDisabledOpacity = 0.4;
inline constexpr double kSoftKeycapOpacity = 0.55;

struct SoftSegmentLook {
    Color label;
    Color pillFill;
    SoftShadowLayer pillShadow;
    StrokeBorder pillBorder;
};
SoftSegmentLook softSegmentLook(bool selected, bool dark, bool increasedContrast);
inline constexpr double kSoftSegmentInset = 3;
inline constexpr double kSoftSegmentPadding = 12;
// Whether choosing `option` writes the selection: never for the one already chosen.
template <typename T>
bool softSegmentWrites(const T& selection, const T& option) {
    return !(selection == option);
}

struct SoftHoverEffect {
    enum class Kind { lift, fill, liftAndFill };
    Kind kind = Kind::lift;
    double scale = ZovuVivar::Motion::maxHoverScale;
    double radius = 0;

    static SoftHoverEffect lift(double scale) { return {Kind::lift, scale, 0}; }
    static SoftHoverEffect fill(double radius) { return {Kind::fill, 1, radius}; }
    static SoftHoverEffect liftAndFill(double scale, double radius) {
        return {Kind::liftAndFill, scale, radius};
    }
    bool operator==(const SoftHoverEffect& other) const;
};

struct SoftHoverLook {
    bool hasFill = false;
    Color fill;
    double fillOpacity = 0;
    double scale = 1;
};
SoftHoverLook softHoverLook(const SoftHoverEffect& effect, bool isEnabled, bool hovering, bool dark,
                            bool increasedContrast, bool reduceMotion);

struct SoftAppearLook {
    double opacity = 1;
    double scale = 1;
};
SoftAppearLook softAppearLook(bool shown, bool reduceMotion);
// The transition's scale on insertion and on removal; a plain fade under reduce motion.
struct SoftTransitionScales {
    double inserted = 1;
    double removed = 1;
};
SoftTransitionScales softTransitionScales(bool reduceMotion);

// ---- Surfaces --------------------------------------------------------------------------------

struct SoftSurfaceLook {
    SoftSurfaceKind kind = SoftSurfaceKind::material;
    Color fill;                 // the material stand-in, or the solid fill
    std::optional<Color> tint;  // over the fill, material only
    SoftShadow shadow;
    bool shadowLayer = true;  // material: no layer at all when the shadow shows nothing
    SoftHairline hairline;
};
// A panel: no Liquid Glass here, so a translucent fill in the material's thickness, or the solid
// palette under reduce transparency.
SoftSurfaceLook softPanelLook(ZovuVivarMaterial material, SoftElevation elevation,
                              std::optional<Color> tint, bool reduceTransparency, bool dark,
                              bool increasedContrast);
// A card: always solid, never reads reduce transparency.
SoftSurfaceLook softCardLook(std::optional<Color> fill, SoftElevation elevation, bool dark,
                             bool increasedContrast);
// The input dock's lighter inset surface.
SoftSurfaceLook softInsetDockLook(bool reduceTransparency, bool dark, bool increasedContrast);
// How far beyond its shape a shadow-only view keeps the shadow: |ambient y| + 3 x ambient
// radius + 4.
double softShadowMargin(const SoftShadow& shadow);
inline constexpr double kSoftTintOpacity = 0.08;

}  // namespace tidewick
