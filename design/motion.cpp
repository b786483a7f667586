/*
 * Turns a spring, given as a response and a damping fraction, into a duration and a curve that Qt
 * Quick can run. springEasing ties the parts together: it takes the duration from settleDuration
 * and the first overshoot from a closed formula, then searches numerically for the out-back
 * parameter with the same peak. springPosition gives the exact motion and takes no part in that
 * path. Nothing here keeps state, so the calls can come in any order.
 */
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

}  // namespace

double SoftSpring::settleDuration() const {
    double t = response;
    if (!(t < kSpringSettleLimit))
        return t;
    const double omega = 2 * std::numbers::pi / response;
    for (;;) {
        // With the default spring (0.5 s, 0.825) omega is about 12.57; the envelope is 0.0022 at
        // 0.59 s and 0.00199 at 0.60 s, so 0.60 s is returned.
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

double springOvershoot(const SoftSpring& spring) {
    const double zeta = spring.dampingFraction;
    // A damping of 1 would make the square root below zero and divide by it; the negated tests
    // also send a NaN to 0.
    if (!(zeta < 1) || !(zeta >= 0))
        return 0;
    return std::exp(-zeta * std::numbers::pi / std::sqrt(1 - zeta * zeta));
}

double outBackEasing(double overshootParameter, double t) {
    const double u = t - 1;
    return u * u * ((overshootParameter + 1) * u + overshootParameter) + 1;
}

namespace {

// Below this an overshoot cannot be seen, and out-cubic draws the spring as well.
constexpr double kSpringVisibleOvershoot = 0.001;

double outBackPeak(double overshootParameter) {
    double peak = 0;
    for (int i = 0; i <= 1000; ++i)
        peak = std::max(peak, outBackEasing(overshootParameter, i / 1000.0));
    return peak - 1;
}

}  // namespace

SpringEasing springEasing(const SoftSpring& spring) {
    SpringEasing easing;
    const double duration = spring.response > 0 ? spring.settleDuration() : 0;
    easing.durationMs = static_cast<int>(std::lround(duration * 1000));
    const double overshoot = springOvershoot(spring);
    if (overshoot < kSpringVisibleOvershoot)
        return easing;
    // The out-back peak grows with its parameter: bisect for the spring's overshoot.
    double low = 0, high = 10;
    // Sixty halvings shrink the bracket of 10 below double precision. The upper end suffices: a
    // parameter of 10 peaks about 1.22 above the target, while a spring overshoots by 1 at most,
    // when undamped.
    for (int i = 0; i < 60; ++i) {
        const double middle = (low + high) / 2;
        (outBackPeak(middle) < overshoot ? low : high) = middle;
    }
    easing.outBackOvershoot = (low + high) / 2;
    return easing;
}

}  // namespace tidewick
