/*
 * Pins the type scale and the arithmetic done on it: the table of styles, weights and their
 * numbers, scaling, line spacing, and the mapping from a bare point size to a style. A style is
 * looked up to give a spec, and the spec's methods derive everything else from its size, line
 * height and tracking. Bad factors and sizes, NaN included, have to give a usable result and not
 * an error.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "design/typography.h"

namespace tidewick {
namespace {

using Style = QuillionType::Style;

TEST(QuillionType, ScaleTable) {
    using W = QuillionFontWeight;
    using D = QuillionFontDesign;
    struct Row {
        std::string_view name;
        QuillionTypeSpec spec;
    };
    // The spec fields are size, weight, design, line height, tracking and tabular digits, in that
    // order. The rows follow the order of allStyles(), since both are walked by the same index.
    const Row rows[] = {
        {"display", {32, W::bold, D::standard, 38, -0.6, false}},
        {"largeTitle", {26, W::semibold, D::standard, 32, -0.4, false}},
        {"title", {20, W::semibold, D::standard, 25, -0.25, false}},
        {"title2", {17, W::semibold, D::standard, 22, -0.1, false}},
        {"title3", {15, W::semibold, D::standard, 20, 0, false}},
        {"headline", {13, W::semibold, D::standard, 18, 0, false}},
        {"body", {13, W::regular, D::standard, 18, 0, false}},
        {"reading", {14, W::regular, D::standard, 21, 0, false}},
        {"callout", {12, W::regular, D::standard, 16, 0, false}},
        {"subheadline", {11, W::regular, D::standard, 14, 0, false}},
        {"sectionLabel", {11, W::semibold, D::standard, 14, 0, false}},
        {"footnote", {10, W::regular, D::standard, 13, 0, false}},
        {"caption", {10, W::medium, D::standard, 13, 0, false}},
        {"mono", {12, W::regular, D::monospaced, 17, 0, false}},
        {"monoSmall", {11, W::regular, D::monospaced, 15, 0, false}},
        {"numeral", {22, W::semibold, D::standard, 26, -0.2, true}},
    };
    const auto styles = QuillionType::allStyles();
    ASSERT_EQ(styles.size(), std::size(rows));
    for (std::size_t i = 0; i < styles.size(); ++i) {
        EXPECT_EQ(rawValue(styles[i]), rows[i].name);
        EXPECT_EQ(fromRaw<Style>(rows[i].name), styles[i]);
        EXPECT_EQ(QuillionType::spec(styles[i]), rows[i].spec) << rows[i].name;
        // No style may be smaller than the stated minimum, so a new small style has to respect it
        // or the minimum has to move.
        EXPECT_GE(rows[i].spec.size, QuillionType::minimumSize);
    }
    EXPECT_EQ(fromRaw<Style>("Body"), std::nullopt);
}

TEST(QuillionType, WeightsAndDerivedValues) {
    EXPECT_EQ(css(QuillionFontWeight::semibold), 600);
    // Only exact weights convert: 650 is not rounded to 600 or 700, it gives nothing.
    EXPECT_EQ(quillionFontWeight(650), std::nullopt);
    EXPECT_EQ(quillionFontWeight(700), QuillionFontWeight::bold);
    EXPECT_LT(QuillionFontWeight::medium, QuillionFontWeight::bold);
    EXPECT_EQ(allFontWeights().size(), 4u);
    EXPECT_EQ(fromRaw<QuillionFontDesign>("rounded"), QuillionFontDesign::rounded);
    EXPECT_DOUBLE_EQ(QuillionType::spec(Style::body).lineHeightRatio(), 18.0 / 13);
    // Tracking is stored in points and divided by the size to give em: -0.6 / 32.
    EXPECT_DOUBLE_EQ(QuillionType::spec(Style::display).trackingEm(), -0.6 / 32);
    EXPECT_TRUE(QuillionType::specFor(Style::numeral, false).tabularDigits);
    // The flag can only add tabular digits. Numeral has them built in, so passing false for it
    // above does not take them away.
    EXPECT_TRUE(QuillionType::specFor(Style::body, true).tabularDigits);
    EXPECT_FALSE(QuillionType::specFor(Style::body, false).tabularDigits);
    const auto changed = QuillionType::spec(Style::body)
                             .withWeight(QuillionFontWeight::bold)
                             .withDesign(QuillionFontDesign::rounded);
    EXPECT_EQ(changed.weight, QuillionFontWeight::bold);
    EXPECT_EQ(changed.design, QuillionFontDesign::rounded);
    EXPECT_EQ(changed.size, 13);
}

TEST(QuillionType, Scaling) {
    const auto& title = QuillionType::spec(Style::title);
    // Size, line height and tracking scale together, the weight does not: 20 becomes 30, 25
    // becomes 37.5 and -0.25 becomes -0.375.
    const auto large = title.scaled(1.5);
    EXPECT_DOUBLE_EQ(large.size, 30);
    EXPECT_DOUBLE_EQ(large.lineHeight, 37.5);
    EXPECT_DOUBLE_EQ(large.tracking, -0.375);
    EXPECT_EQ(large.weight, title.weight);
    EXPECT_DOUBLE_EQ(title.scaled(1.1).lineHeight, 27.5);
    // Zero, negative and NaN factors leave the spec as it is, the same as a factor of 1, so a bad
    // setting cannot make text vanish.
    for (double factor : {0.0, 1.0, -2.0, std::nan("")})
        EXPECT_EQ(title.scaled(factor), title) << factor;
    // 18 x 1.3 = 23.4 goes to the nearest half point.
    EXPECT_DOUBLE_EQ(QuillionType::spec(Style::body).scaled(1.3).lineHeight, 23.5);
}

TEST(QuillionType, LineSpacing) {
    // Without a measured height the font's own line is taken as 1.2 times its size: 13 x 1.2 =
    // 15.6, and 18 - 15.6 leaves 2.4. A negative remainder becomes 0.
    EXPECT_NEAR(QuillionType::spec(Style::body).lineSpacing(std::nullopt), 2.4, 1e-12);
    EXPECT_EQ(QuillionType::spec(Style::display).lineSpacing(std::nullopt), 0);  // 38 < 38.4
    EXPECT_DOUBLE_EQ(QuillionType::spec(Style::body).lineSpacing(15.0), 3);
    // The second argument multiplies the line height before the font's own height is taken off: 18
    // x 2 - 15 = 21.
    EXPECT_DOUBLE_EQ(QuillionType::spec(Style::body).lineSpacing(15.0, 2), 21);
    EXPECT_EQ(QuillionType::spec(Style::body).lineSpacing(40.0), 0);
}

TEST(QuillionType, NearestStyleForLegacySizes) {
    struct Row {
        double size;
        Style emphasised, plain;
    };
    // The pairs 10.74 and 10.75, and 28.9 and 29, sit on either side of a cut-off, and the cut-off
    // itself belongs to the larger style. Emphasis matters only at the small sizes; from 16 up
    // both columns agree. NaN ends at the largest style.
    const Row rows[] = {
        {9, Style::caption, Style::footnote},
        {10.74, Style::caption, Style::footnote},
        {10.75, Style::sectionLabel, Style::subheadline},
        {12, Style::callout, Style::callout},
        {13, Style::headline, Style::body},
        {14, Style::headline, Style::reading},
        {16, Style::title3, Style::title3},
        {18, Style::title2, Style::title2},
        {20, Style::title, Style::title},
        {28.9, Style::largeTitle, Style::largeTitle},
        {29, Style::display, Style::display},
        {std::nan(""), Style::display, Style::display},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(QuillionType::nearestStyle(row.size, true), row.emphasised) << row.size;
        EXPECT_EQ(QuillionType::nearestStyle(row.size, false), row.plain) << row.size;
    }
}

}  // namespace
}  // namespace tidewick
