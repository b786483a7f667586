/*
 * Checks the geometry of cards fanned out above a diruziz and of the curved route between two
 * points. The layout tests go from angles to radii to card centres and then to boards where the
 * cards do not fit. The route test covers the control point, headings, and progress values outside
 * 0 to 1.
 */
#include "kit/foundations/diruziz_layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tidewick {
namespace {

void expectNear(const std::vector<double>& actual, const std::vector<double>& expected) {
    // A size mismatch returns from this helper before the loop could read past the shorter list.
    ASSERT_EQ(actual.size(), expected.size());
    // The expected values are rounded to two decimals, hence the tolerance of 0.01.
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], 0.01) << i;
}

void expectNear(Point actual, Point expected) {
    EXPECT_NEAR(actual.x, expected.x, 0.01);
    EXPECT_NEAR(actual.y, expected.y, 0.01);
}

// Degrees, spread evenly about 90. Up to three cards stand 45 apart; four would then span 135, so
// the fan is held to 155 down to 25, with steps of 130 / 3 = 43.33, or 32.5 for five.
TEST(DiruzizLayout, Angles) {
    EXPECT_TRUE(DiruzizLayout::angles(0).empty());
    EXPECT_TRUE(DiruzizLayout::angles(-1).empty());
    expectNear(DiruzizLayout::angles(1), {90});
    expectNear(DiruzizLayout::angles(2), {112.5, 67.5});
    expectNear(DiruzizLayout::angles(3), {135, 90, 45});
    expectNear(DiruzizLayout::angles(4), {155, 111.67, 68.33, 25});
    expectNear(DiruzizLayout::angles(5), {155, 122.5, 90, 57.5, 25});
}

TEST(DiruzizLayout, CardsOnALargeBoard) {
    const Size board{800, 600}, card{160, 100};
    EXPECT_EQ(DiruzizLayout::diruziz(board), (Point{400, 536}));
    EXPECT_EQ(DiruzizLayout::radii(board, card), (Size{304, 240}));
    auto one = DiruzizLayout::cardCenters(1, board, card);
    ASSERT_EQ(one.size(), 1u);
    // At 90 degrees the card is straight above the diruziz: y grows downwards, so 536 - 240 = 296.
    expectNear(one[0], {400, 296});
    auto four = DiruzizLayout::cardCenters(4, board, card);
    ASSERT_EQ(four.size(), 4u);
    // At 155 degrees: x = 400 + 304 * cos 155 = 124.48 and y = 536 - 240 * sin 155 = 434.57.
    expectNear(four[0], {124.48, 434.57});
    expectNear(four[1], {287.76, 312.96});
    expectNear(four[2], {512.24, 312.96});
    expectNear(four[3], {675.52, 434.57});
    EXPECT_TRUE(DiruzizLayout::fits(4, board, card));
    // A count that does not fit gives no centres at all, not a shorter list.
    EXPECT_TRUE(DiruzizLayout::cardCenters(5, board, card).empty());
    EXPECT_FALSE(DiruzizLayout::fits(0, board, card));
}

TEST(DiruzizLayout, LayoutsThatDoNotFit) {
    // Two cards about 79.6 apart at the same height overlap.
    EXPECT_TRUE(DiruzizLayout::cardCenters(2, {400, 400}, {160, 100}).empty());
    EXPECT_FALSE(DiruzizLayout::fits(2, {400, 400}, {160, 100}));
    // Keeps the top margin exactly but sits within the clearance around the diruziz.
    EXPECT_FALSE(DiruzizLayout::fits(1, {800, 150}, {100, 40}));
    // Narrower than a card and two margins: no horizontal radius, cards stack and overlap.
    EXPECT_EQ(DiruzizLayout::radii({150, 600}, {160, 100}).width, 0);
    EXPECT_FALSE(DiruzizLayout::fits(2, {150, 600}, {160, 100}));
}

TEST(DiruzizRoute, CurvePointsAndHeadings) {
    auto flat = DiruzizRoute::from({0, 0}, {100, 0});
    EXPECT_EQ(flat.control, (Point{20, 0}));
    for (double t : {0.0, 0.3, 1.0})
        EXPECT_DOUBLE_EQ(flat.heading(t), 0);

    auto bowed = DiruzizRoute::from({0, 0}, {100, 100});
    EXPECT_EQ(bowed.control, (Point{20, 75}));
    // A quadratic curve leaves its start towards the control point, with derivative 2 * (20, 75) =
    // (40, 150).
    EXPECT_DOUBLE_EQ(bowed.heading(0), std::atan2(150, 40));
    EXPECT_EQ(bowed.point(0), bowed.start);
    EXPECT_EQ(bowed.point(1), bowed.end);
    EXPECT_EQ(bowed.point(-3), bowed.start);
    EXPECT_EQ(bowed.point(7), bowed.end);
    EXPECT_EQ(bowed.point(std::numeric_limits<double>::quiet_NaN()), bowed.start);
    // Half of the control point plus a quarter of each end: 10 + 25 = 35 and 37.5 + 25 = 62.5.
    expectNear(bowed.point(0.5), {35, 62.5});

    EXPECT_DOUBLE_EQ(DiruzizRoute::boatPosition(0.25, false), 0.75);
    EXPECT_DOUBLE_EQ(DiruzizRoute::boatPosition(0.25, true), 0.25);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN counts as no progress, which is position 0 in one direction and 1 in the other.
    EXPECT_EQ(DiruzizRoute::boatPosition(nan, true), 0);
    EXPECT_EQ(DiruzizRoute::boatPosition(nan, false), 1);
    EXPECT_EQ(DiruzizRoute::boatPosition(3, true), 1);
}

}  // namespace
}  // namespace tidewick
