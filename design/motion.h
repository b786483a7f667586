#pragma once
// Springs as response (seconds) and damping fraction, and the easing that draws one in Qt
// Quick: a damped oscillator's step response sampled into a cubic Bézier spline, run over the
// spring's settle duration. Qt Quick's own SpringAnimation follows its target with a different
// model (stiffness, damping and mass per frame), so the curve is computed here once instead.

#include <vector>

namespace tidewick {

struct SoftSpring {
    double response = 0.5;
    double dampingFraction = 0.825;

    // When the spring has come to rest: the first 0.01 s step at which its envelope falls to
    // 0.002 or below, starting at the response and never beyond 3 s (a longer response is
    // returned as it is).
    double settleDuration() const;

    bool operator==(const SoftSpring&) const = default;
};

// The spring's position at time t (seconds) for a move from 0 to 1 that starts at rest.
double springPosition(const SoftSpring& spring, double t);

// An easing for Qt Quick's Easing.BezierSpline: `bezierCurve` holds groups of three points
// (control 1, control 2, end) as x, y pairs in order, time normalised to 0...1 over
// `durationMs`. The curve starts at (0, 0), ends at (1, 1) and overshoots where the spring does.
struct SpringEasing {
    int durationMs = 0;
    std::vector<double> bezierCurve;
};

SpringEasing springEasing(const SoftSpring& spring, int segments = 24);

// What reduce motion puts in place of every spring: ease in and out over 0.15 s.
inline constexpr double kReducedMotionDuration = 0.15;

}  // namespace tidewick
