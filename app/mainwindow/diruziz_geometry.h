#pragma once
// The measures the diruziz views draw with, kept out of QML so they can be checked: the covered
// part of a route and where its boat sits, the straight route bar, and the radar rings.

#include <array>
#include <cstdint>
#include <optional>

#include "kit/foundations/diruziz_layout.h"

namespace tidewick::app {

// Progress as the views draw it: clamped into 0...1, not-a-number as 0.
double drawnProgress(double progress);

// The part of the curve between parameters `from` and `to` (each clamped into 0...1, `from` <=
// `to`), itself a quadratic curve: a de Casteljau split, so its ends are the route's points at
// those parameters.
DiruzizRoute subRoute(const DiruzizRoute& route, double from, double to);

struct SailingRoute {
    // Outgoing covers 0...p from the diruziz, incoming 1-p...1 from the device.
    DiruzizRoute covered;
    // The boat's parameter on the route; the covered part always ends there.
    double boatT = 0;
    Point boat;
    // The way the boat sails there, radians in screen coordinates: along the curve outgoing,
    // against it incoming. The views do not turn the boat.
    double heading = 0;
};
SailingRoute sailingRoute(const DiruzizRoute& route, double progress, bool outgoing);

struct RouteBarGeometry {
    // The covered span along the bar; empty (from == to) without progress.
    double fillFrom = 0;
    double fillTo = 0;
    double boatSize = 0;
    // The boat's centre, kept off the ends by half the bar's height.
    double boatX = 0;
};
// `progress` absent: waiting, nothing covered.
RouteBarGeometry routeBarGeometry(double width, double height, std::optional<double> progress,
                                  bool outgoing);
// The bar's spoken percentage: the progress itself, not clamped, rounded down; not-a-number
// reads as 0 and huge values stay within range.
std::int64_t routeBarPercent(double progress);

struct RadarRing {
    double radius = 0;
    double opacity = 0;
    friend bool operator==(const RadarRing&, const RadarRing&) = default;
};
inline constexpr double kRadarCycle = 3;        // seconds for a ring to cross the span
inline constexpr double kRadarLineWidth = 1.5;  // ring stroke
// `seconds` is any clock in whole seconds since an epoch divisible by 3 (Unix time will do);
// still rings ignore it. A `minRadius` past the outer radius makes the span negative.
std::array<RadarRing, 3> radarRings(double seconds, bool moving, double minRadius, double width,
                                    double height, bool increasedContrast);

// Redraws of moving rings at most 30 times a second.
struct RadarPacing {
    static constexpr double minInterval = 1.0 / 30;
    std::optional<double> lastFrame;

    // True when a frame may be drawn at `now` (seconds), and remembers it.
    bool tryFrame(double now);
    // Seconds from `now` until the next frame may be drawn.
    double delayUntilNext(double now) const;
    void reset() { lastFrame.reset(); }
};

// The radar empty state's arrangements, largest first.
enum class RadarArrangement { large, medium, compact, scrolling };
// The first arrangement whose height fits the height available.
RadarArrangement radarArrangement(double available, double large, double medium, double compact);

}  // namespace tidewick::app
