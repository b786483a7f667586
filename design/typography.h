#pragma once
// The type scale: sixteen named text styles, each fixing size, weight, design, line height,
// tracking and tabular digits. Sizes are in points (logical pixels); a scale factor multiplies
// size, line height and tracking. The fonts themselves are made in type_fonts.h.

#include <optional>
#include <span>
#include <string_view>

#include "kit/common/raw_value.h"

namespace tidewick {

enum class QuillionFontWeight { regular = 400, medium = 500, semibold = 600, bold = 700 };
inline constexpr int css(QuillionFontWeight weight) {
    return static_cast<int>(weight);
}
std::optional<QuillionFontWeight> quillionFontWeight(int raw);
std::span<const QuillionFontWeight> allFontWeights();

enum class QuillionFontDesign { standard, rounded, monospaced };
std::string_view rawValue(QuillionFontDesign design);
template <>
std::optional<QuillionFontDesign> fromRaw<QuillionFontDesign>(std::string_view text);

struct QuillionTypeSpec {
    double size = 13;
    QuillionFontWeight weight = QuillionFontWeight::regular;
    QuillionFontDesign design = QuillionFontDesign::standard;
    double lineHeight = 18;
    double tracking = 0;
    bool tabularDigits = false;

    static constexpr double estimatedNaturalLineHeightRatio = 1.2;

    double lineHeightRatio() const { return lineHeight / size; }
    double trackingEm() const { return tracking / size; }

    // The spacing that turns the natural line height (estimated as 1.2 x size when not given)
    // into the style's line height; never below 0.
    double lineSpacing(std::optional<double> naturalLineHeight, double scale = 1) const;

    QuillionTypeSpec withWeight(QuillionFontWeight value) const;
    QuillionTypeSpec withDesign(QuillionFontDesign value) const;
    QuillionTypeSpec tabular(bool value = true) const;
    // Size and tracking times f, line height times f to the nearest half point; a factor that
    // is not above 0, is 1 or is not a number leaves the style unchanged.
    QuillionTypeSpec scaled(double factor) const;

    bool operator==(const QuillionTypeSpec&) const = default;
};

namespace QuillionType {

enum class Style {
    display,
    largeTitle,
    title,
    title2,
    title3,
    headline,
    body,
    reading,
    callout,
    subheadline,
    sectionLabel,
    footnote,
    caption,
    mono,
    monoSmall,
    numeral,
};

inline constexpr double minimumSize = 10;

const QuillionTypeSpec& spec(Style style);
std::span<const Style> allStyles();
// The closest style for a point size of older interface code.
Style nearestStyle(double legacySize, bool emphasised);
// The type style a view gets for a style: tabular when asked or when the style itself is.
QuillionTypeSpec specFor(Style style, bool tabular);

}  // namespace QuillionType

std::string_view rawValue(QuillionType::Style style);
template <>
std::optional<QuillionType::Style> fromRaw<QuillionType::Style>(std::string_view text);

}  // namespace tidewick
