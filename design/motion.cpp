#include "design/motion.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tidewick {

namespace {

constexpr double kSpringSettleLimit = 3.0;
constexpr double kSpringSettleThreshold = 0.002;
constexpr double kSpringSettleStep = 0.01;

double springEnvelope(const SoftSpring& spring, double omega, double t) {
    if (spring.dampingFraction < 1)
        return std::exp(-spring.dampingFraction * omega * t);
    return (1 + omega * t) * std::exp(-omega * t);
}

// Velocity of the step response, in units per second.
double springVelocity(const SoftSpring& spring, double t) {
    const double omega = 2 * std::numbers::pi / spring.response;
    const double zeta = spring.dampingFraction;
    if (zeta < 1) {
        const double damped = omega * std::sqrt(1 - zeta * zeta);
        return std::exp(-zeta * omega * t) * (omega * omega / damped) * std::sin(damped * t);
    }
    if (zeta == 1)
        return omega * omega * t * std::exp(-omega * t);
    const double root = omega * std::sqrt(zeta * zeta - 1);
    const double r1 = -zeta * omega + root;
    const double r2 = -zeta * omega - root;
    return (r1 * r2 / (r1 - r2)) * (std::exp(r1 * t) - std::exp(r2 * t));
}

}  // namespace

double SoftSpring::settleDuration() const {
    double t = response;
    if (!(t < kSpringSettleLimit))
        return t;
    const double omega = 2 * std::numbers::pi / response;
    for (;;) {
        if (!(springEnvelope(*this, omega, t) > kSpringSettleThreshold))
            return t;
        t += kSpringSettleStep;
        if (!(t < kSpringSettleLimit))
            return t;
    }
}

double springPosition(const SoftSpring& spring, double t) {
    if (!(spring.response > 0))
        return 1;
    const double omega = 2 * std::numbers::pi / spring.response;
    const double zeta = spring.dampingFraction;
    if (zeta < 1) {
        const double damped = omega * std::sqrt(1 - zeta * zeta);
        return 1 - std::exp(-zeta * omega * t) *
                       (std::cos(damped * t) + (zeta * omega / damped) * std::sin(damped * t));
    }
    if (zeta == 1)
        return 1 - (1 + omega * t) * std::exp(-omega * t);
    const double root = omega * std::sqrt(zeta * zeta - 1);
    const double r1 = -zeta * omega + root;
    const double r2 = -zeta * omega - root;
    return 1 + (r2 * std::exp(r1 * t) - r1 * std::exp(r2 * t)) / (r1 - r2);
}

SpringEasing springEasing(const SoftSpring& spring, int segments) {
    SpringEasing easing;
    const double duration = spring.response > 0 ? spring.settleDuration() : 0;
    easing.durationMs = static_cast<int>(std::lround(duration * 1000));
    segments = std::max(segments, 1);
    if (!(duration > 0)) {
        easing.bezierCurve = {1.0 / 3, 1.0 / 3, 2.0 / 3, 2.0 / 3, 1, 1};
        return easing;
    }
    // Hermite pieces between samples, written as Bézier control points; y is the position and
    // its slope in normalised time is the velocity times the duration.
    const double step = 1.0 / segments;
    auto at = [&](int i) {
        const double u = i == segments ? 1.0 : i * step;
        return std::pair{i == segments ? 1.0 : springPosition(spring, u * duration),
                         springVelocity(spring, u * duration) * duration};
    };
    auto [y0, slope0] = at(0);
    for (int i = 1; i <= segments; ++i) {
        const auto [y1, slope1] = at(i);
        const double x0 = (i - 1) * step;
        const double x1 = i == segments ? 1.0 : i * step;
        const double third = (x1 - x0) / 3;
        easing.bezierCurve.insert(
            easing.bezierCurve.end(),
            {x0 + third, y0 + slope0 * third, x1 - third, y1 - slope1 * third, x1, y1});
        y0 = y1;
        slope0 = slope1;
    }
    return easing;
}

}  // namespace tidewick
