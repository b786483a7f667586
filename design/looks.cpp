/*
 * Lets QML ask for component looks with plain values: it turns strings, flags and QColors into the
 * enums, Color and ControlState that the look functions take, calls one, and flattens the result
 * into a QVariantMap. The methods keep nothing between calls, so a binding has to pass in each
 * piece of state it wants the look to follow. Names are matched exactly, and one that matches no
 * branch here takes the last one instead of failing. The map keys are the contract with the views,
 * so renaming one means changing its readers as well.
 */
#include "design/looks.h"

#include <cmath>

#include "design/component_looks.h"
#include "design/qt_colour.h"
#include "design/theme_colors.h"
#include "design/window_palette_rules.h"
#include "design/zovuvivar_style.h"

namespace tidewick {

namespace {

// An invalid QColor carries RGB 0, 0, 0 and would come out as black, which is why callers that
// have a default to offer test isValid() first.
Color looksColour(const QColor& colour) {
    float red = 0, green = 0, blue = 0, alpha = 0;
    colour.getRgbF(&red, &green, &blue, &alpha);
    return {red, green, blue, alpha};
}

// Maps the ways a view can say "no colour" to nullopt: undefined arrives as an invalid variant,
// null as a null one, and a value that does not convert to a colour yields an invalid QColor,
// caught by the second test.
std::optional<Color> looksOptionalColour(const QVariant& value) {
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    const QColor colour = value.value<QColor>();
    if (!colour.isValid())
        return std::nullopt;
    return looksColour(colour);
}

// Rounds instead of truncating, so a product that lands just below a whole number in binary
// floating point does not lose a millisecond.
int looksMilliseconds(double seconds) {
    return static_cast<int>(std::lround(seconds * 1000));
}

// Both keys are written even without a border, so a view never reads undefined. At width 0 the
// colour is replaced by transparent and whatever the look held there is dropped.
void putBorder(QVariantMap& map, const StrokeBorder& border) {
    map.insert(QStringLiteral("borderWidth"), border.width);
    map.insert(QStringLiteral("borderColor"),
               border.width > 0 ? toQColor(border.color) : QColor(Qt::transparent));
}

// The common map for panels, cards and the inset dock, so one view can draw any of them. A missing
// tint becomes transparent, which draws nothing over the fill, while shadowLayer stays a separate
// flag because it decides whether the layer exists at all.
QVariantMap surfaceMap(const SoftSurfaceLook& look) {
    QVariantMap map{
        {QStringLiteral("kind"), look.kind == SoftSurfaceKind::solid ? QStringLiteral("solid")
                                                                     : QStringLiteral("material")},
        {QStringLiteral("fill"), toQColor(look.fill)},
        {QStringLiteral("tint"), look.tint ? toQColor(*look.tint) : QColor(Qt::transparent)},
        {QStringLiteral("shadow"), softShadowMap(look.shadow)},
        {QStringLiteral("shadowLayer"), look.shadowLayer},
        {QStringLiteral("hairline"), softHairlineMap(look.hairline)}};
    return map;
}

// Six bools in a row give the compiler nothing to check, so the order here must stay that of
// ControlState's members, and call sites must keep to it too.
ControlState looksState(bool dark, bool highContrast, bool reduceMotion, bool enabled,
                        bool hovering, bool pressed) {
    return {dark, highContrast, reduceMotion, enabled, hovering, pressed};
}

}  // namespace

// The look constants are in seconds and QML durations in whole milliseconds: 1.4 becomes 1400
// here, and 1.2 becomes 1200 in checkPopHide().
int QuillionLooks::pulsePeriod() const {
    return looksMilliseconds(kQuillionPulsePeriod);
}
int QuillionLooks::checkPopHide() const {
    return looksMilliseconds(kQuillionCheckPopHide);
}
double QuillionLooks::disabledOpacity() const {
    return kQuillionDisabledOpacity;
}
double QuillionLooks::appearRise() const {
    return kQuillionAppearRise;
}

// Any kind other than "prominent", including an empty or misspelt one, gives the quiet button.
QVariantMap QuillionLooks::button(const QString& kind, const QColor& accentDark, bool dark,
                                  bool highContrast, bool reduceMotion, bool enabled, bool hovering,
                                  bool pressed) const {
    // Starts from the default pair and replaces only the deep tone, so the light tone remains the
    // default's whatever the caller passes. An invalid colour leaves the whole default in place.
    QuillionAccent accent = QuillionAccent::environmentDefault();
    if (accentDark.isValid())
        accent.dark = looksColour(accentDark);
    const auto look = quillionButtonLook(
        kind == QLatin1String("prominent") ? QuillionButtonKind::prominent
                                           : QuillionButtonKind::quiet,
        accent, looksState(dark, highContrast, reduceMotion, enabled, hovering, pressed));
    QVariantMap map{{QStringLiteral("fill"), toQColor(look.fill)},
                    {QStringLiteral("wash"), look.washOpacity},
                    {QStringLiteral("label"), toQColor(look.label)},
                    {QStringLiteral("shadow"), softShadowMap(look.shadow)},
                    {QStringLiteral("scale"), look.scale},
                    {QStringLiteral("opacity"), look.opacity},
                    {QStringLiteral("animates"), look.animates}};
    putBorder(map, look.border);
    return map;
}

// A card takes no enabled or pressed flag, so the state is fixed to enabled and not pressed.
// Hovering is passed on as it is, since quillionCardLook decides from lifts whether it counts.
QVariantMap QuillionLooks::card(bool lifts, bool dark, bool highContrast, bool reduceMotion,
                                bool hovering) const {
    const auto look = quillionCardLook(
        lifts, looksState(dark, highContrast, reduceMotion, true, hovering, false));
    QVariantMap map{{QStringLiteral("fill"), toQColor(look.fill)},
                    {QStringLiteral("shadow"), softShadowMap(look.shadow)},
                    {QStringLiteral("yOffset"), look.yOffset},
                    {QStringLiteral("animates"), look.animates}};
    putBorder(map, look.border);
    return map;
}

QVariantMap QuillionLooks::pill(bool tinted, const QColor& accentDark, bool dark) const {
    QuillionAccent accent = QuillionAccent::environmentDefault();
    if (accentDark.isValid())
        accent.dark = looksColour(accentDark);
    const auto look = quillionPillLook(tinted, accent, dark);
    return {{QStringLiteral("foreground"), toQColor(look.foreground)},
            {QStringLiteral("background"), toQColor(look.background)}};
}

// Returns the fill together with its label, so a view takes both from one call and does not set
// the label on the colour it passed in.
QVariantMap QuillionLooks::filled(const QColor& colour) const {
    const auto colours = filledColours(looksColour(colour));
    return {{QStringLiteral("fill"), toQColor(colours.fill)},
            {QStringLiteral("label"), toQColor(colours.label)}};
}

// Neither colour is tested for validity, so an invalid one counts as black; hint() and hintPlate()
// convert their arguments the same way.
QColor QuillionLooks::ink(const QColor& colour, const QColor& background) const {
    return toQColor(readableInk(looksColour(colour), looksColour(background)));
}

QColor QuillionLooks::hint(const QColor& colour, const QColor& background) const {
    return toQColor(readableHint(looksColour(colour), looksColour(background)));
}

// A plate equal to the background means none is needed, and transparent tells the view so. The
// background is converted once and that same value is both passed in and compared, so the equality
// test is not upset by a second conversion.
QColor QuillionLooks::hintPlate(const QColor& colour, const QColor& background) const {
    const Color fill = looksColour(background);
    const Color plate = readableHintPlate(looksColour(colour), fill);
    return plate == fill ? QColor(Qt::transparent) : toQColor(plate);
}

// Scale and opacity follow progress, while the fill strength is the same 0.35 throughout the cycle
// and comes along so that the view needs no constant of its own.
QVariantMap QuillionLooks::halo(double progress) const {
    const auto look = quillionHaloLook(progress);
    return {{QStringLiteral("scale"), look.scale},
            {QStringLiteral("opacity"), look.opacity},
            {QStringLiteral("fill"), kQuillionHaloFill}};
}

// Works from the accent pair, scheme and contrast alone. QuillionEnvironment::tint() is the one
// that looks at the theme's palette.
QColor QuillionLooks::tint(const QColor& accentDark, bool dark, bool highContrast) const {
    QuillionAccent accent = QuillionAccent::environmentDefault();
    if (accentDark.isValid())
        accent.dark = looksColour(accentDark);
    return toQColor(accent.tint(dark, highContrast));
}

// Any level other than "secondary" or "tertiary" gives the primary label colour.
QColor QuillionLooks::label(const QString& level, bool dark) const {
    const PlatformColor which = level == QLatin1String("secondary")  ? PlatformColor::secondaryLabel
                                : level == QLatin1String("tertiary") ? PlatformColor::tertiaryLabel
                                                                     : PlatformColor::label;
    return toQColor(platformColor(which, dark));
}

// Index 3 gives 0.12 s and so 120; index 20 is held at 12, giving 0.48 s and 480; index -1 gives
// 0.
int QuillionLooks::appearDelay(int index) const {
    return looksMilliseconds(quillionAppearDelay(index));
}

// Size alone picks the metrics, and prominence, tint and state pick the look; both end up in one
// map. Unmatched names fall back to primary and regular.
QVariantMap QuillionLooks::capsule(const QString& prominence, const QString& size,
                                   const QColor& tint, bool dark, bool highContrast,
                                   bool reduceMotion, bool enabled, bool hovering,
                                   bool pressed) const {
    const auto kind = prominence == QLatin1String("accent")      ? SoftCapsuleProminence::accent
                      : prominence == QLatin1String("secondary") ? SoftCapsuleProminence::secondary
                                                                 : SoftCapsuleProminence::primary;
    const auto metrics =
        softCapsuleMetrics(size == QLatin1String("small")   ? SoftCapsuleSize::small
                           : size == QLatin1String("large") ? SoftCapsuleSize::large
                                                            : SoftCapsuleSize::regular);
    // An invalid tint is swapped for the default deep tone before the call, since converting it
    // would tint an accent capsule black.
    const auto look = softCapsuleLook(
        kind, tint.isValid() ? looksColour(tint) : QuillionAccent::environmentDefault().dark,
        looksState(dark, highContrast, reduceMotion, enabled, hovering, pressed));
    QVariantMap map{{QStringLiteral("fontSize"), metrics.fontSize},
                    {QStringLiteral("inset"), metrics.inset},
                    {QStringLiteral("height"), metrics.height},
                    {QStringLiteral("medium"), look.mediumWeight},
                    {QStringLiteral("foreground"), toQColor(look.foreground)},
                    {QStringLiteral("fill"), toQColor(look.fill)},
                    {QStringLiteral("shadow"), softShadowMap(look.shadow)},
                    {QStringLiteral("scale"), look.scale},
                    {QStringLiteral("opacity"), look.opacity}};
    putBorder(map, look.border);
    return map;
}

// Pass the value that pressed is changing to, because the curve is chosen for the movement about
// to start: true gives the way down, false the way back.
QVariantMap QuillionLooks::pressMotion(bool pressed, bool reduceMotion) const {
    return quillionAnimation(softPressCurve(pressed, reduceMotion));
}

QVariantMap QuillionLooks::hoverFade() const {
    return quillionAnimation(kSoftHoverFade);
}

// The role itself stays in C++ and only its presence is reported. hasFill lets a view tell an icon
// without a fill from one whose fill colour happens to be transparent.
QVariantMap QuillionLooks::icon(bool showsRestingFill, bool dark, bool highContrast,
                                bool reduceMotion, bool enabled, bool hovering,
                                bool pressed) const {
    const auto look = softIconLook(
        showsRestingFill, looksState(dark, highContrast, reduceMotion, enabled, hovering, pressed));
    return {{QStringLiteral("hasFill"), look.fillRole.has_value()},
            {QStringLiteral("fill"), toQColor(look.fill)},
            {QStringLiteral("foreground"), toQColor(look.foreground)},
            {QStringLiteral("scale"), look.scale},
            {QStringLiteral("opacity"), look.opacity}};
}

// The pill has a single shadow layer but softShadowMap takes a pair, so the second place is filled
// with none(). The view can then read pillShadow like any other shadow map.
QVariantMap QuillionLooks::segment(bool selected, bool dark, bool highContrast) const {
    const auto look = softSegmentLook(selected, dark, highContrast);
    QVariantMap map{
        {QStringLiteral("label"), toQColor(look.label)},
        {QStringLiteral("pillFill"), toQColor(look.pillFill)},
        {QStringLiteral("pillShadow"), softShadowMap({look.pillShadow, SoftShadowLayer::none()})}};
    putBorder(map, look.pillBorder);
    return map;
}

QVariantMap QuillionLooks::hover(const QString& effect, double scale, double radius, bool isEnabled,
                                 bool hovering, bool dark, bool highContrast,
                                 bool reduceMotion) const {
    // The factories drop the argument that their kind does not use: "fill" with scale 1.05 and
    // radius 8 becomes scale 1, radius 8, while "lift" with the same values keeps 1.05 and sets
    // the radius to 0. An unmatched name is treated as a lift.
    const SoftHoverEffect parsed = effect == QLatin1String("fill") ? SoftHoverEffect::fill(radius)
                                   : effect == QLatin1String("liftAndFill")
                                       ? SoftHoverEffect::liftAndFill(scale, radius)
                                       : SoftHoverEffect::lift(scale);
    const auto look = softHoverLook(parsed, isEnabled, hovering, dark, highContrast, reduceMotion);
    return {{QStringLiteral("hasFill"), look.hasFill},
            {QStringLiteral("fill"), toQColor(look.fill)},
            {QStringLiteral("fillOpacity"), look.fillOpacity},
            {QStringLiteral("scale"), look.scale}};
}

// Describes one end of the entrance per call, so a view gets the other end by calling again with
// shown flipped. transition() instead returns both of its scales at once.
QVariantMap QuillionLooks::appear(bool shown, bool reduceMotion) const {
    const auto look = softAppearLook(shown, reduceMotion);
    return {{QStringLiteral("opacity"), look.opacity}, {QStringLiteral("scale"), look.scale}};
}

QVariantMap QuillionLooks::transition(bool reduceMotion) const {
    const auto scales = softTransitionScales(reduceMotion);
    return {{QStringLiteral("inserted"), scales.inserted},
            {QStringLiteral("removed"), scales.removed}};
}

// Any material other than "thin" or "clear" is regular. The tint is a QVariant so that a view can
// pass undefined or null for none.
QVariantMap QuillionLooks::panel(const QString& material, const QString& elevation,
                                 const QVariant& tint, bool reduceTransparency, bool dark,
                                 bool highContrast) const {
    const auto thickness = material == QLatin1String("thin")    ? ZovuVivarMaterial::thin
                           : material == QLatin1String("clear") ? ZovuVivarMaterial::clear
                                                                : ZovuVivarMaterial::regular;
    return surfaceMap(softPanelLook(thickness, softElevationNamed(elevation),
                                    looksOptionalColour(tint), reduceTransparency, dark,
                                    highContrast));
}

// With no usable fill, nullopt is passed on and softCardLook settles the colour.
QVariantMap QuillionLooks::softCard(const QVariant& fill, const QString& elevation, bool dark,
                                    bool highContrast) const {
    return surfaceMap(
        softCardLook(looksOptionalColour(fill), softElevationNamed(elevation), dark, highContrast));
}

QVariantMap QuillionLooks::insetDock(bool reduceTransparency, bool dark, bool highContrast) const {
    return surfaceMap(softInsetDockLook(reduceTransparency, dark, highContrast));
}

}  // namespace tidewick
