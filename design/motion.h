#pragma once
// Springs as response (seconds) and damping fraction, and the easing that draws one in Qt
// Quick. Qt Quick's SpringAnimation follows its target with another model, and Qt 6.4's
// Bézier-spline easing writes past its buffers when an animation copies it, so a spring is
// drawn as Qt's out-back easing whose overshoot equals the spring's first overshoot (out-cubic
// for a spring that does not overshoot), run over the spring's settle duration.

#include <optional>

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

// How far an underdamped spring moving from 0 to 1 first shoots past 1; 0 for the others.
double springOvershoot(const SoftSpring& spring);

struct SpringEasing {
    int durationMs = 0;
    // The out-back parameter whose curve peaks at 1 + the spring's overshoot; none (out-cubic)
    // when the spring does not overshoot.
    std::optional<double> outBackOvershoot;
};

SpringEasing springEasing(const SoftSpring& spring);
// Qt's out-back curve, t in 0...1.
double outBackEasing(double overshootParameter, double t);

// What reduce motion puts in place of every spring: ease in and out over 0.15 s.
inline constexpr double kReducedMotionDuration = 0.15;

}  // namespace tidewick
