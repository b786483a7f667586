/*
 * Keeps the type scale in constant tables and answers lookups from them. A style finds its spec
 * and name by position in the style table, while names, weights and old point sizes are found by
 * searching. The methods that alter a spec work on a copy, so the shared table entries never
 * change. specFor joins the two halves: it looks up a style and returns a copy with the digit
 * setting applied.
 */
#include "design/typography.h"

#include <array>
#include <cmath>

namespace tidewick {

namespace {

constexpr std::array kQuillionWeights{QuillionFontWeight::regular, QuillionFontWeight::medium,
                                      QuillionFontWeight::semibold, QuillionFontWeight::bold};

// Read in both directions, by rawValue and fromRaw, so a design's text converts back to the same
// design.
constexpr RawTable<QuillionFontDesign, 3> kQuillionDesigns{{
    {QuillionFontDesign::standard, "standard"},
    {QuillionFontDesign::rounded, "rounded"},
    {QuillionFontDesign::monospaced, "monospaced"},
}};

using QuillionStyle = QuillionType::Style;
constexpr auto kQuillionRegular = QuillionFontWeight::regular;
constexpr auto kQuillionMedium = QuillionFontWeight::medium;
constexpr auto kQuillionSemibold = QuillionFontWeight::semibold;
constexpr auto kQuillionBold = QuillionFontWeight::bold;
constexpr auto kQuillionStandard = QuillionFontDesign::standard;
constexpr auto kQuillionMono = QuillionFontDesign::monospaced;

struct QuillionStyleRow {
    QuillionStyle style;
    std::string_view name;
    QuillionTypeSpec spec;
};

// Rows must stand in the order of the Style enum, because spec() and rawValue() use the enum value
// as the index: body is 6 and so has the seventh row. A row out of place would give a style
// another one's size and name. The numbers in each spec are size, weight, design, line height,
// tracking and tabular digits.
constexpr std::array<QuillionStyleRow, 16> kQuillionStyles{{
    {QuillionStyle::display, "display", {32, kQuillionBold, kQuillionStandard, 38, -0.6, false}},
    {QuillionStyle::largeTitle,
     "largeTitle",
     {26, kQuillionSemibold, kQuillionStandard, 32, -0.4, false}},
    {QuillionStyle::title, "title", {20, kQuillionSemibold, kQuillionStandard, 25, -0.25, false}},
    {QuillionStyle::title2, "title2", {17, kQuillionSemibold, kQuillionStandard, 22, -0.1, false}},
    {QuillionStyle::title3, "title3", {15, kQuillionSemibold, kQuillionStandard, 20, 0, false}},
    {QuillionStyle::headline, "headline", {13, kQuillionSemibold, kQuillionStandard, 18, 0, false}},
    {QuillionStyle::body, "body", {13, kQuillionRegular, kQuillionStandard, 18, 0, false}},
    {QuillionStyle::reading, "reading", {14, kQuillionRegular, kQuillionStandard, 21, 0, false}},
    {QuillionStyle::callout, "callout", {12, kQuillionRegular, kQuillionStandard, 16, 0, false}},
    {QuillionStyle::subheadline,
     "subheadline",
     {11, kQuillionRegular, kQuillionStandard, 14, 0, false}},
    {QuillionStyle::sectionLabel,
     "sectionLabel",
     {11, kQuillionSemibold, kQuillionStandard, 14, 0, false}},
    {QuillionStyle::footnote, "footnote", {10, kQuillionRegular, kQuillionStandard, 13, 0, false}},
    {QuillionStyle::caption, "caption", {10, kQuillionMedium, kQuillionStandard, 13, 0, false}},
    {QuillionStyle::mono, "mono", {12, kQuillionRegular, kQuillionMono, 17, 0, false}},
    {QuillionStyle::monoSmall, "monoSmall", {11, kQuillionRegular, kQuillionMono, 15, 0, false}},
    {QuillionStyle::numeral, "numeral", {22, kQuillionSemibold, kQuillionStandard, 26, -0.2, true}},
}};

// The style column copied out at compile time, since a span needs the styles side by side in
// memory. It follows the table, so a new row shows up in allStyles() without a second list to
// maintain.
constexpr auto kQuillionStyleCases = [] {
    std::array<QuillionStyle, kQuillionStyles.size()> cases{};
    for (std::size_t i = 0; i < cases.size(); ++i)
        cases[i] = kQuillionStyles[i].style;
    return cases;
}();

// Upper bounds (exclusive) of the legacy sizes, with the style for emphasised and plain text.
struct QuillionLegacyRow {
    double below;
    QuillionStyle emphasised;
    QuillionStyle plain;
};

constexpr std::array<QuillionLegacyRow, 9> kQuillionLegacySizes{{
    {10.75, QuillionStyle::caption, QuillionStyle::footnote},
    {11.75, QuillionStyle::sectionLabel, QuillionStyle::subheadline},
    {12.75, QuillionStyle::callout, QuillionStyle::callout},
    {13.75, QuillionStyle::headline, QuillionStyle::body},
    {14.75, QuillionStyle::headline, QuillionStyle::reading},
    {16.5, QuillionStyle::title3, QuillionStyle::title3},
    {18.5, QuillionStyle::title2, QuillionStyle::title2},
    {23.5, QuillionStyle::title, QuillionStyle::title},
    {29, QuillionStyle::largeTitle, QuillionStyle::largeTitle},
}};

}  // namespace

// Only exact values match: 600 gives semibold, 650 gives nothing rather than the nearest weight.
std::optional<QuillionFontWeight> quillionFontWeight(int raw) {
    for (auto weight : kQuillionWeights) {
        if (css(weight) == raw)
            return weight;
    }
    return std::nullopt;
}

std::span<const QuillionFontWeight> allFontWeights() {
    return kQuillionWeights;
}

std::string_view rawValue(QuillionFontDesign design) {
    return raw_table::text(kQuillionDesigns, design);
}

template <>
std::optional<QuillionFontDesign> fromRaw<QuillionFontDesign>(std::string_view text) {
    return raw_table::match(kQuillionDesigns, text);
}

// A given natural height must already be at `scale`; only the estimate is multiplied here. Body at
// scale 1 without one: 1.2 x 13 = 15.6, so 18 - 15.6 leaves 2.4. With a natural height of 20 the
// difference is -2 and the result 0.
double QuillionTypeSpec::lineSpacing(std::optional<double> naturalLineHeight, double scale) const {
    const double natural =
        naturalLineHeight ? *naturalLineHeight : size * scale * estimatedNaturalLineHeightRatio;
    const double spacing = lineHeight * scale - natural;
    return spacing > 0 ? spacing : 0;
}

QuillionTypeSpec QuillionTypeSpec::withWeight(QuillionFontWeight value) const {
    auto copy = *this;
    copy.weight = value;
    return copy;
}

QuillionTypeSpec QuillionTypeSpec::withDesign(QuillionFontDesign value) const {
    auto copy = *this;
    copy.design = value;
    return copy;
}

QuillionTypeSpec QuillionTypeSpec::tabular(bool value) const {
    auto copy = *this;
    copy.tabularDigits = value;
    return copy;
}

// Body times 1.1 gets size 14.3, and its line height of 19.8 is doubled to 39.6, rounded to 40 and
// halved to 20.
QuillionTypeSpec QuillionTypeSpec::scaled(double factor) const {
    // Written as a negation so that a factor that is not a number, for which every comparison is
    // false, also returns here.
    if (!(factor > 0) || factor == 1)
        return *this;
    auto copy = *this;
    copy.size = size * factor;
    copy.lineHeight = std::round(lineHeight * factor * 2) / 2;  // halves away from zero
    copy.tracking = tracking * factor;
    return copy;
}

namespace QuillionType {

// The reference points into the constant table and stays valid for the whole run. A value outside
// the enum makes at() throw instead of reading past the end.
const QuillionTypeSpec& spec(Style style) {
    return kQuillionStyles.at(static_cast<std::size_t>(style)).spec;
}

std::span<const Style> allStyles() {
    return kQuillionStyleCases;
}

// At 13 points emphasised text gets headline and plain text body; from 14.75 up both get the same
// style.
Style nearestStyle(double legacySize, bool emphasised) {
    for (const auto& row : kQuillionLegacySizes) {
        if (legacySize < row.below)
            return emphasised ? row.emphasised : row.plain;
    }
    return Style::display;  // 29 or more, and a size that is not a number
}

// `tabular` can only add tabular digits: numeral keeps them even when false is passed.
QuillionTypeSpec specFor(Style style, bool tabular) {
    const auto& base = spec(style);
    return base.tabular(tabular || base.tabularDigits);
}

}  // namespace QuillionType

std::string_view rawValue(QuillionType::Style style) {
    return kQuillionStyles.at(static_cast<std::size_t>(style)).name;
}

template <>
std::optional<QuillionType::Style> fromRaw<QuillionType::Style>(std::string_view text) {
    for (const auto& row : kQuillionStyles) {
        if (row.name == text)
            return row.style;
    }
    return std::nullopt;
}

}  // namespace tidewick
