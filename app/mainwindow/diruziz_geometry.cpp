/*
 * Computes positions, spans and opacities for the route and radar drawings from plain numbers.
 * Progress passes through drawnProgress before it shapes a curve or a bar, so the later steps can
 * count on 0...1, while the spoken percentage takes the raw value. RadarPacing alone keeps state
 * between calls: the time of the last frame.
 */
#include "app/mainwindow/diruziz_geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace tidewick::app {

namespace {

Point lerp(Point a, Point b, double t) {
    return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
}

}  // namespace

double drawnProgress(double progress) {
    // Tested first because std::clamp would hand NaN straight back.
    if (std::isnan(progress))
        return 0;
    return std::clamp(progress, 0.0, 1.0);
}

DiruzizRoute subRoute(const DiruzizRoute& route, double from, double to) {
    const double a = drawnProgress(from);
    // Keeps b from falling below a: from 0.6 and to 0.2 give an empty piece at 0.6.
    const double b = std::max(a, drawnProgress(to));
    // The control point of the piece is the curve's blossom at (a, b): the point on the
    // tangent at a that the de Casteljau step toward b reaches.
    const Point towardB =
        lerp(lerp(route.start, route.control, a), lerp(route.control, route.end, a), b);
    return {route.point(a), towardB, route.point(b)};
}

SailingRoute sailingRoute(const DiruzizRoute& route, double progress, bool outgoing) {
    const double p = drawnProgress(progress);
    const double boatT = DiruzizRoute::boatPosition(p, outgoing);
    const auto covered = outgoing ? subRoute(route, 0, p) : subRoute(route, 1 - p, 1);
    const double along = route.heading(boatT);
    // Incoming sails against the curve, so half a turn is added and remainder brings the sum back
    // into -π...π: π/2 becomes 3π/2, then -π/2.
    const double heading =
        outgoing ? along : std::remainder(along + std::numbers::pi, 2 * std::numbers::pi);
    return {covered, boatT, route.point(boatT), heading};
}

RouteBarGeometry routeBarGeometry(double width, double height, std::optional<double> progress,
                                  bool outgoing) {
    RouteBarGeometry bar;
    const double p = progress ? drawnProgress(*progress) : 0;
    const double length = width * p;
    // Incoming fills from the far end: width 200 and progress 0.25 cover 150...200, outgoing
    // 0...50.
    bar.fillFrom = outgoing ? 0 : width - length;
    bar.fillTo = bar.fillFrom + length;
    bar.boatSize = std::min(18.0, height);
    const double raw = outgoing ? length : width - length;
    // The upper bound wins when a bar is narrower than it is high.
    bar.boatX = std::min(std::max(raw, height / 2), width - height / 2);
    return bar;
}

std::int64_t routeBarPercent(double progress) {
    if (std::isnan(progress))
        return 0;
    // Keeps the product, infinity included, within what int64 can hold, since casting a larger
    // double is undefined. 1.25 gives 125 and 0.999 gives 99.
    constexpr double limit = 1e15;
    return static_cast<std::int64_t>(std::floor(std::clamp(progress * 100, -limit, limit)));
}

std::array<RadarRing, 3> radarRings(double seconds, bool moving, double minRadius, double width,
                                    double height, bool increasedContrast) {
    const double outer = std::min(width, height) / 2;
    const double span = outer - minRadius;
    double phase = 0;
    if (moving && std::isfinite(seconds)) {
        phase = std::fmod(seconds, kRadarCycle);
        // fmod keeps the sign of its first argument: -1 s becomes 2 s, a phase of 2/3.
        if (phase < 0)
            phase += kRadarCycle;
        phase /= kRadarCycle;
    }
    std::array<RadarRing, 3> rings;
    for (int i = 0; i < 3; ++i) {
        double f = 0;
        double opacity = 0;
        if (moving) {
            // Rings run a third of a cycle apart and wrap at 1, fading as they grow. At 1.5 s the
            // phase is 0.5, so ring 0 has f 0.5 and opacity 0.175, and ring 2 has f about 0.167.
            const double shifted = i / 3.0 + phase;
            f = shifted - std::floor(shifted);
            opacity = 0.35 * (1 - f);
        } else {
            f = (i + 1) / 3.0;
            opacity = 0.22 - 0.06 * i;
        }
        rings[i] = {minRadius + f * span, opacity * (increasedContrast ? 1.8 : 1)};
    }
    return rings;
}

bool RadarPacing::tryFrame(double now) {
    if (delayUntilNext(now) > 0)
        return false;
    lastFrame = now;
    return true;
}

double RadarPacing::delayUntilNext(double now) const {
    // A clock that has stepped back would otherwise hold up frames until it caught up.
    if (!lastFrame || now < *lastFrame)
        return 0;
    return std::max(0.0, *lastFrame + minInterval - now);
}

RadarArrangement radarArrangement(double available, double large, double medium, double compact) {
    if (large <= available)
        return RadarArrangement::large;
    if (medium <= available)
        return RadarArrangement::medium;
    if (compact <= available)
        return RadarArrangement::compact;
    return RadarArrangement::scrolling;
}

}  // namespace tidewick::app
