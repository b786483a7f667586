/*
 * Offers the style's colours, fills, lines, shadows and animations to QML in types it can read:
 * QColor, strings and maps. Roles arrive as strings, are matched against the name tables below,
 * and the resulting enum value goes to the ZovuVivar function that decides the actual values. The
 * animation methods all end in quillionAnimation, which gives each curve the same three keys. The
 * methods keep nothing between calls, so the scheme and the accessibility settings must be passed
 * in each time.
 */
#include "design/zovuvivar_style.h"

#include <QEasingCurve>

#include "design/accents.h"
#include "design/qt_colour.h"

namespace tidewick {

namespace {

// Matches the whole name, letter case included. An unknown name gives nullopt, so that each caller
// can choose its own fallback.
template <typename E, std::size_t N>
std::optional<E> zovuVivarCase(const QString& name,
                               const std::array<std::pair<const char*, E>, N>& table) {
    for (const auto& [text, value] : table) {
        if (name == QLatin1String(text))
            return value;
    }
    return std::nullopt;
}

constexpr std::array<std::pair<const char*, SoftFillRole>, 4> kZovuVivarFillNames{
    {{"track", SoftFillRole::track},
     {"rest", SoftFillRole::rest},
     {"hover", SoftFillRole::hover},
     {"pressed", SoftFillRole::pressed}}};
constexpr std::array<std::pair<const char*, SoftElevation>, 4> kZovuVivarElevationNames{
    {{"flat", SoftElevation::flat},
     {"card", SoftElevation::card},
     {"panel", SoftElevation::panel},
     {"floating", SoftElevation::floating}}};
constexpr std::array<std::pair<const char*, SoftMotionRole>, 6> kZovuVivarMotionNames{
    {{"appear", SoftMotionRole::appear},
     {"dismiss", SoftMotionRole::dismiss},
     {"selection", SoftMotionRole::selection},
     {"hover", SoftMotionRole::hover},
     {"press", SoftMotionRole::press},
     {"pop", SoftMotionRole::pop}}};
// hairline() accepts all three names, though surfaceKind() below returns only "material" or
// "solid".
constexpr std::array<std::pair<const char*, SoftSurfaceKind>, 3> kZovuVivarSurfaceNames{
    {{"liquidGlass", SoftSurfaceKind::liquidGlass},
     {"material", SoftSurfaceKind::material},
     {"solid", SoftSurfaceKind::solid}}};

// A missing colour becomes a transparent one, so QML can bind the value without testing whether it
// exists.
QVariant zovuVivarOptionalColour(const std::optional<SoftRGBA>& colour) {
    return colour ? toQColor(*colour) : QColor(Qt::transparent);
}

}  // namespace

// The map holds a duration in whole milliseconds, a QEasingCurve type as an integer and an
// overshoot, which is 0 unless a spring brings its own. An ease-out of 0.25 s gives 250, OutQuad
// and 0.
QVariantMap quillionAnimation(const SoftMotionCurve& curve) {
    auto animation = [](double seconds, QEasingCurve::Type type, double overshoot = 0) {
        return QVariantMap{
            {QStringLiteral("duration"), static_cast<int>(std::lround(seconds * 1000))},
            {QStringLiteral("easingType"), static_cast<int>(type)},
            {QStringLiteral("overshoot"), overshoot}};
    };
    if (const auto* spring = std::get_if<SoftSpring>(&curve)) {
        const auto easing = springEasing(*spring);
        // A spring is drawn as an easing curve: OutBack, which runs past its target and returns,
        // when springEasing supplies an overshoot, else OutCubic, which does not.
        QVariantMap result = easing.outBackOvershoot
                                 ? animation(0, QEasingCurve::OutBack, *easing.outBackOvershoot)
                                 : animation(0, QEasingCurve::OutCubic);
        // Replaces the 0 passed above: springEasing already counts in milliseconds, so its value
        // must not go through the conversion from seconds.
        result.insert(QStringLiteral("duration"), easing.durationMs);
        return result;
    }
    if (const auto* ease = std::get_if<SoftEaseOut>(&curve))
        return animation(ease->duration, QEasingCurve::OutQuad);
    return animation(std::get<SoftEaseInOut>(curve).duration, QEasingCurve::InOutQuad);
}

// Every kind but solid is reported as "material", liquid glass included.
QString ZovuVivarStyle::surfaceKind(bool reduceTransparency) const {
    const auto kind =
        ZovuVivar::surfaceKind(reduceTransparency, ZovuVivar::isLiquidGlassAvailable, true);
    return kind == SoftSurfaceKind::solid ? QStringLiteral("solid") : QStringLiteral("material");
}

QColor ZovuVivarStyle::solidSurface(bool dark) const {
    return toQColor(ZovuVivar::solidSurface(dark));
}
QColor ZovuVivarStyle::cardSurface(bool dark) const {
    return toQColor(ZovuVivar::cardSurface(dark));
}
QColor ZovuVivarStyle::ink(bool dark) const {
    return toQColor(ZovuVivar::ink(dark));
}
QColor ZovuVivarStyle::activeColor(bool dark) const {
    return toQColor(ZovuVivar::activeColor(dark));
}

// An unknown role gives an invalid QColor, where the methods below fall back to a default role.
QColor ZovuVivarStyle::fill(const QString& role, bool dark, bool increasedContrast) const {
    const auto parsed = zovuVivarCase(role, kZovuVivarFillNames);
    return parsed ? toQColor(ZovuVivar::fill(*parsed, dark, increasedContrast)) : QColor();
}

// An unknown surface name is treated as "material". Both colour keys are present in every result,
// even for a line with only one colour.
QVariantMap ZovuVivarStyle::hairline(const QString& surfaceKind, bool dark,
                                     bool increasedContrast) const {
    const auto kind =
        zovuVivarCase(surfaceKind, kZovuVivarSurfaceNames).value_or(SoftSurfaceKind::material);
    const auto line = ZovuVivar::hairline(kind, dark, increasedContrast);
    return {{QStringLiteral("width"), line.width},
            {QStringLiteral("inner"), zovuVivarOptionalColour(line.inner)},
            {QStringLiteral("outer"), zovuVivarOptionalColour(line.outer)}};
}

// An unknown elevation counts as "flat". The two layers, contact and ambient, are flattened into
// one map with a prefix on each key.
QVariantMap ZovuVivarStyle::shadow(const QString& elevation, bool dark) const {
    const auto parsed =
        zovuVivarCase(elevation, kZovuVivarElevationNames).value_or(SoftElevation::flat);
    const auto value = ZovuVivar::shadow(parsed, dark);
    return {{QStringLiteral("contactOpacity"), value.contact.opacity},
            {QStringLiteral("contactRadius"), value.contact.radius},
            {QStringLiteral("contactY"), value.contact.y},
            {QStringLiteral("ambientOpacity"), value.ambient.opacity},
            {QStringLiteral("ambientRadius"), value.ambient.radius},
            {QStringLiteral("ambientY"), value.ambient.y}};
}

// An unknown role moves like "appear".
QVariantMap ZovuVivarStyle::motion(const QString& role, bool reduceMotion) const {
    const auto parsed = zovuVivarCase(role, kZovuVivarMotionNames).value_or(SoftMotionRole::appear);
    return quillionAnimation(ZovuVivar::curve(parsed, reduceMotion));
}

QVariantMap ZovuVivarStyle::quillionMotion(const QString& name, bool reduceMotion) const {
    // Stays in force for every name other than "snappy" and "bouncy", so "smooth" and a misspelt
    // name give the same result.
    SoftSpring spring = QuillionMotion::smooth;
    if (name == QLatin1String("snappy"))
        spring = QuillionMotion::snappy;
    else if (name == QLatin1String("bouncy"))
        spring = QuillionMotion::bouncy;
    // `this->` is needed because the local variable `spring` hides the method of that name.
    return this->spring(spring.response, spring.dampingFraction, reduceMotion);
}

// With reduced motion the response and damping are ignored: every spring becomes the same
// ease-in-out of fixed length, without overshoot.
QVariantMap ZovuVivarStyle::spring(double response, double dampingFraction,
                                   bool reduceMotion) const {
    if (reduceMotion)
        return quillionAnimation(SoftEaseInOut{kReducedMotionDuration});
    return quillionAnimation(SoftSpring{response, dampingFraction});
}

}  // namespace tidewick
