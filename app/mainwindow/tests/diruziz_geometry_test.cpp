#include "app/mainwindow/diruziz_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace tidewick::app {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

void expectNear(Point actual, Point expected, const char* what) {
    EXPECT_NEAR(actual.x, expected.x, 1e-9) << what;
    EXPECT_NEAR(actual.y, expected.y, 1e-9) << what;
}

// A route as the board builds them: from the diruziz up and across to a card.
const DiruzizRoute route = DiruzizRoute::from({300, 400}, {100, 120});

TEST(DiruzizGeometry, SailingRouteCoversFromTheRightEndAndTheBoatSitsAtItsHead) {
    struct Case {
        double progress;
        bool outgoing;
        double boatT;
    };
    for (const auto& c : {Case{0, true, 0}, Case{0, false, 1}, Case{1, true, 1}, Case{1, false, 0},
                          Case{0.3, true, 0.3}, Case{0.3, false, 0.7}, Case{-0.5, true, 0},
                          Case{1.5, false, 0}, Case{nan, true, 0}, Case{nan, false, 1}}) {
        SCOPED_TRACE(::testing::Message() << c.progress << (c.outgoing ? " out" : " in"));
        const auto sail = sailingRoute(route, c.progress, c.outgoing);
        EXPECT_DOUBLE_EQ(sail.boatT, c.boatT);
        expectNear(sail.boat, route.point(c.boatT), "boat on the curve");
        // Outgoing fills from the diruziz, incoming from the device; the boat is where the
        // covered part ends on its way.
        if (c.outgoing) {
            expectNear(sail.covered.start, route.start, "covered starts at the diruziz");
            expectNear(sail.covered.end, sail.boat, "boat at the head");
        } else {
            expectNear(sail.covered.end, route.end, "covered ends at the device");
            expectNear(sail.covered.start, sail.boat, "boat at the head");
        }
    }
    // The heading points the way the boat sails: up the board outgoing, down it incoming.
    EXPECT_LT(std::sin(sailingRoute(route, 0.5, true).heading), 0);
    EXPECT_GT(std::sin(sailingRoute(route, 0.5, false).heading), 0);
    EXPECT_NEAR(std::remainder(sailingRoute(route, 0.2, true).heading -
                                   sailingRoute(route, 0.8, false).heading - std::numbers::pi,
                               2 * std::numbers::pi),
                0, 1e-12);

    // Complete: the whole route in both directions.
    for (bool outgoing : {true, false}) {
        const auto whole = sailingRoute(route, 1, outgoing).covered;
        expectNear(whole.start, route.start, "start");
        expectNear(whole.control, route.control, "control");
        expectNear(whole.end, route.end, "end");
    }
}

TEST(DiruzizGeometry, SubRouteIsExactlyThatPieceOfTheCurve) {
    // Every point of the piece is a point of the route, at the matching parameter.
    for (const auto& [a, b] : {std::pair{0.0, 0.4}, std::pair{0.25, 1.0}, std::pair{0.1, 0.9}}) {
        const auto piece = subRoute(route, a, b);
        for (double s : {0.0, 0.2, 0.5, 0.8, 1.0})
            expectNear(piece.point(s), route.point(a + s * (b - a)), "piece point");
    }
    // Out-of-range and reversed ends collapse rather than reach past the route.
    const auto collapsed = subRoute(route, 0.8, 0.2);
    expectNear(collapsed.start, route.point(0.8), "start");
    expectNear(collapsed.end, route.point(0.8), "end");
    expectNear(subRoute(route, -1, 2).end, route.end, "clamped");
}

TEST(DiruzizGeometry, RouteBarFillAndBoat) {
    struct Case {
        double width, height;
        std::optional<double> progress;
        bool outgoing;
        double fillFrom, fillTo, boatSize, boatX;
    };
    for (const auto& c : {
             // Half way on a 200-wide bar: each direction fills its own half, the boat meets
             // in the middle.
             Case{200, 18, 0.5, true, 0, 100, 18, 100},
             Case{200, 18, 0.5, false, 100, 200, 18, 100},
             // At the ends the boat keeps half the bar's height off the edge.
             Case{200, 18, 0, true, 0, 0, 18, 9},
             Case{200, 18, 0, false, 200, 200, 18, 191},
             Case{200, 18, 1, true, 0, 200, 18, 191},
             Case{200, 18, 1, false, 0, 200, 18, 9},
             // The boat is at most 18 and never taller than the bar.
             Case{200, 12, 0.5, true, 0, 100, 12, 100},
             Case{200, 24, 0, true, 0, 0, 18, 12},
             Case{200, 24, 1, true, 0, 200, 18, 188},
             // Past the end draws full; NaN draws nothing covered.
             Case{200, 18, 1.2, true, 0, 200, 18, 191},
             Case{200, 18, nan, false, 200, 200, 18, 191},
             // Waiting: nothing covered.
             Case{200, 18, std::nullopt, true, 0, 0, 18, 9},
             // Narrower than high: the upper bound wins.
             Case{10, 18, 0.5, true, 0, 5, 18, 1},
         }) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " "
                                          << c.progress.value_or(-1) << " " << c.outgoing);
        const auto bar = routeBarGeometry(c.width, c.height, c.progress, c.outgoing);
        EXPECT_DOUBLE_EQ(bar.fillFrom, c.fillFrom);
        EXPECT_DOUBLE_EQ(bar.fillTo, c.fillTo);
        EXPECT_DOUBLE_EQ(bar.boatSize, c.boatSize);
        EXPECT_DOUBLE_EQ(bar.boatX, c.boatX);
    }
}

TEST(DiruzizGeometry, RouteBarPercentIsTheUnclampedProgressRoundedDown) {
    struct Case {
        double progress;
        std::int64_t percent;
    };
    for (const auto& c : {Case{0, 0}, Case{0.5, 50}, Case{0.999, 99}, Case{1, 100}, Case{1.2, 120},
                          Case{-0.015, -2}, Case{nan, 0},
                          Case{std::numeric_limits<double>::infinity(), 1'000'000'000'000'000},
                          Case{1e300, 1'000'000'000'000'000}})
        EXPECT_EQ(routeBarPercent(c.progress), c.percent) << c.progress;
}

TEST(DiruzizGeometry, RadarRings) {
    struct Case {
        const char* what;
        double seconds;
        bool moving;
        double minRadius, width, height;
        bool contrast;
        std::array<RadarRing, 3> rings;
    };
    constexpr double third = 1.0 / 3;
    for (const auto& c : {
             // Still: a third, two thirds and the whole span, fading outward.
             Case{"still",
                  12345.6,
                  false,
                  40,
                  240,
                  240,
                  false,
                  {{{40 + 80 * third, 0.22}, {40 + 80 * 2 * third, 0.16}, {120, 0.10}}}},
             Case{"still, contrast",
                  0,
                  false,
                  40,
                  240,
                  240,
                  true,
                  {{{40 + 80 * third, 0.22 * 1.8},
                    {40 + 80 * 2 * third, 0.16 * 1.8},
                    {120, 0.10 * 1.8}}}},
             // Moving, at the start of a cycle (the 2001 reference date, in Unix time): one
             // ring leaves the centre at full strength, the others are a third and two thirds
             // on.
             Case{"moving, phase 0",
                  978307200,
                  true,
                  30,
                  128,
                  128,
                  false,
                  {{{30, 0.35},
                    {30 + 34 * third, 0.35 * 2 * third},
                    {30 + 34 * 2 * third, 0.35 * third}}}},
             Case{"moving, contrast",
                  3,
                  true,
                  30,
                  128,
                  128,
                  true,
                  {{{30, 0.63}, {30 + 34 * third, 0.42}, {30 + 34 * 2 * third, 0.21}}}},
             // Half way through a cycle; the smaller side sets the outer radius.
             Case{"moving, half way",
                  1.5,
                  true,
                  0,
                  200,
                  100,
                  false,
                  {{{25, 0.175}, {50 * 5.0 / 6, 0.35 / 6}, {50.0 / 6, 0.35 * 5 / 6}}}},
             // Before the epoch the cycle runs on the same way.
             Case{"moving, negative time",
                  -1.5,
                  true,
                  0,
                  100,
                  100,
                  false,
                  {{{25, 0.175}, {50 * 5.0 / 6, 0.35 / 6}, {50.0 / 6, 0.35 * 5 / 6}}}},
             // A centre wider than the radar: the rings lie inside it.
             Case{"negative span",
                  0,
                  false,
                  80,
                  100,
                  100,
                  false,
                  {{{70, 0.22}, {60, 0.16}, {50, 0.10}}}},
         }) {
        SCOPED_TRACE(c.what);
        const auto rings =
            radarRings(c.seconds, c.moving, c.minRadius, c.width, c.height, c.contrast);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(rings[i].radius, c.rings[i].radius, 1e-9) << i;
            EXPECT_NEAR(rings[i].opacity, c.rings[i].opacity, 1e-9) << i;
        }
    }
}

TEST(DiruzizGeometry, RadarPacingAllowsThirtyFramesASecond) {
    RadarPacing pacing;
    EXPECT_TRUE(pacing.tryFrame(100));
    EXPECT_FALSE(pacing.tryFrame(100.02));
    EXPECT_NEAR(pacing.delayUntilNext(100.02), 1.0 / 30 - 0.02, 1e-12);
    EXPECT_TRUE(pacing.tryFrame(100 + 1.0 / 30));
    // A clock that steps back does not stall the rings.
    EXPECT_TRUE(pacing.tryFrame(50));

    // Asked every millisecond for a second: no more than 30 frames.
    pacing.reset();
    int frames = 0;
    for (int ms = 0; ms < 1000; ++ms)
        frames += pacing.tryFrame(7 + ms / 1000.0) ? 1 : 0;
    EXPECT_LE(frames, 30);
    EXPECT_GE(frames, 29);
}

TEST(DiruzizGeometry, RadarArrangementIsTheFirstThatFits) {
    struct Case {
        double available;
        RadarArrangement expected;
    };
    // Large needs 400, medium 250, compact 120.
    for (const auto& c :
         {Case{800, RadarArrangement::large}, Case{400, RadarArrangement::large},
          Case{399.5, RadarArrangement::medium}, Case{250, RadarArrangement::medium},
          Case{249, RadarArrangement::compact}, Case{120, RadarArrangement::compact},
          Case{119, RadarArrangement::scrolling}, Case{0, RadarArrangement::scrolling}})
        EXPECT_EQ(radarArrangement(c.available, 400, 250, 120), c.expected) << c.available;
}

}  // namespace
}  // namespace tidewick::app
