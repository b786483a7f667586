#include "design/window_palette_rules.h"

#include <algorithm>
#include <cmath>

#include "design/theme_colors.h"

namespace tidewick {
namespace {

double linear(double channel) {
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

// The colour part of the way towards `to`, opaque.
Color mixed(const Color& from, const Color& to, double fraction) {
    return {from.red + (to.red - from.red) * fraction,
            from.green + (to.green - from.green) * fraction,
            from.blue + (to.blue - from.blue) * fraction, 1};
}

}  // namespace

Color readableOn(const Color& background) {
    // White as long as it keeps the 3:1 contrast asked of controls: selections in the accent
    // then look like its filled buttons; light accents get black.
    return contrastRatio(Color::white(), background) >= 3 ? Color::white() : Color::black();
}

FilledColours filledColours(const Color& fill) {
    const Color label = readableOn(fill);
    if (label != Color::white())
        return {fill, label};
    // Small steps, so the fill is no darker than the label needs.
    constexpr double step = 0.99;
    constexpr double bodyText = 4.5;
    Color darker = fill;
    for (int i = 0; i < 100 && contrastRatio(label, darker) < bodyText; ++i)
        darker = {darker.red * step, darker.green * step, darker.blue * step, darker.opacity};
    return {darker, label};
}

Color readableInk(const Color& ink, const Color& background) {
    constexpr double step = 0.02;
    constexpr double bodyText = 4.5;
    // Black text reads better than white from here up (their contrasts are equal).
    constexpr double middleLuminance = 0.18;
    const bool lightBackground = relativeLuminance(background) > middleLuminance;
    const Color toward = lightBackground ? Color::black() : Color::white();
    Color shown = ink;
    for (int i = 0; i < 50 && contrastRatio(composited(shown, background), background) < bodyText;
         ++i)
        shown = {shown.red + (toward.red - shown.red) * step,
                 shown.green + (toward.green - shown.green) * step,
                 shown.blue + (toward.blue - shown.blue) * step, shown.opacity};
    return shown;
}

// Secondary text's 4.7:1 as a hint is drawn: its small translucent strokes read up to 0.6 below
// the figure of its colour.
constexpr double kHintContrast = 5.5;

Color readableHint(const Color& ink, const Color& background) {
    constexpr double secondaryText = kHintContrast;
    constexpr double faintest = 0.55;
    constexpr double step = 0.05;
    constexpr double mostTranslucent = 0.98;
    Color shown = ink.withOpacity(ink.opacity * faintest);
    while (shown.opacity < ink.opacity * mostTranslucent &&
           contrastRatio(composited(shown, background), background) < secondaryText)
        shown.opacity = std::min(ink.opacity * mostTranslucent, shown.opacity + step);
    return shown;
}

Color readableHintPlate(const Color& ink, const Color& background) {
    const Color toward =
        relativeLuminance(ink) > relativeLuminance(background) ? Color::black() : Color::white();
    constexpr double step = 0.02;
    const auto reaches = [&ink](const Color& plate) {
        return contrastRatio(composited(readableHint(ink, plate), plate), plate) >= kHintContrast;
    };
    Color plate = background;
    for (int i = 0; i < 100 && !reaches(plate); ++i)
        plate = mixed(plate, toward, step);
    return plate;
}

double relativeLuminance(const Color& colour) {
    return 0.2126 * linear(colour.red) + 0.7152 * linear(colour.green) +
           0.0722 * linear(colour.blue);
}

double contrastRatio(const Color& a, const Color& b) {
    const double first = relativeLuminance(a) + 0.05;
    const double second = relativeLuminance(b) + 0.05;
    return std::max(first, second) / std::min(first, second);
}

Color composited(const Color& top, const Color& bottom) {
    const double alpha = std::clamp(top.opacity, 0.0, 1.0);
    return {top.red * alpha + bottom.red * (1 - alpha),
            top.green * alpha + bottom.green * (1 - alpha),
            top.blue * alpha + bottom.blue * (1 - alpha), 1};
}

double requiredTextContrast(double pixelSize, bool bold) {
    // 18 pt and 14 pt bold at 96 dots per inch.
    constexpr double largeText = 24;
    constexpr double largeBoldText = 18.66;
    const bool large = pixelSize >= (bold ? largeBoldText : largeText);
    return large ? 3.0 : 4.5;
}

WindowPaletteColors windowPaletteColors(std::string_view themeID, bool dark, const Color& tint) {
    using Token = QuillionThemeColor::Token;
    const auto colour = [&](Token token) {
        return QuillionThemeColor::resolve(token, themeID, dark);
    };
    const Color background = colour(Token::background);
    const Color surface = colour(Token::surface);
    const Color elevated = colour(Token::elevated);
    const Color text = colour(Token::text);
    const Color highlight = tint.withOpacity(1);
    WindowPaletteColors palette;
    palette.window = background;
    palette.windowText = text;
    palette.base = surface;
    palette.alternateBase = elevated;
    palette.text = text;
    palette.button = elevated;
    palette.buttonText = text;
    palette.highlight = highlight;
    palette.highlightedText = readableOn(highlight);
    // A placeholder is read like any text: the secondary colour keeps its contrast.
    palette.placeholderText = colour(Token::textSecondary);
    palette.toolTipBase = elevated;
    palette.toolTipText = text;
    palette.disabledText = colour(Token::textTertiary);
    // Bevels: lighter and darker steps of the window colour, in either scheme.
    palette.light = mixed(background, Color::white(), dark ? 0.12 : 0.6);
    palette.mid = mixed(background, text, 0.3);
    palette.dark = mixed(background, Color::black(), dark ? 0.4 : 0.25);
    palette.shadow = Color::black(dark ? 0.6 : 0.3);
    return palette;
}

}  // namespace tidewick
