/*
 * Checks the analytic timing curves. Spring::progress is compared with the closed-form damped
 * oscillator, both under-damped and critically damped, and it clamps at or before time zero.
 * CubicTimingCurve presets and the default curve run from 0 to 1, and the default is linear.
 */
#include "app/Spring.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace quenly;

TEST(SpringTest, UnderDampedSpringOvershootsAndSettles) {
    const Spring spring{0.25, 0.7};
    EXPECT_EQ(spring.progress(0), 0);
    EXPECT_EQ(spring.progress(-1), 0);
    // The damped oscillator's own solution at a quarter of the response.
    const double omega = 2 * std::numbers::pi / 0.25;
    const double damped = omega * std::sqrt(1 - 0.49);
    const double t = 0.0625;
    EXPECT_NEAR(spring.progress(t),
                1 - std::exp(-0.7 * omega * t) * (std::cos(damped * t) + 0.7 * omega / damped * std::sin(damped * t)),
                1e-12);
    // It passes its target once, by about 4.6 %, at half the damped period.
    EXPECT_NEAR(spring.progress(std::numbers::pi / damped), 1 + std::exp(-0.7 * std::numbers::pi / std::sqrt(0.51)),
                1e-9);
    // At the reported settling time the curve is within 0.001 of its target.
    EXPECT_NEAR(spring.progress(spring.settlingTime()), 1, 1e-3);
}

TEST(SpringTest, CriticallyDampedSpringNeverOvershoots) {
    const Spring spring{0.3, 1};
    double previous = 0;
    // With damping 1 there is no oscillating term. Sampled every 0.01 s up to 1 s, the value never
    // falls and stays below 1.
    for (double t = 0.01; t < 1; t += 0.01) {
        const double value = spring.progress(t);
        EXPECT_GE(value, previous);
        EXPECT_LT(value, 1);
        previous = value;
    }
}

TEST(SpringTest, CubicTimingCurves) {
    for (const auto curve : {CubicTimingCurve::easeOut(), CubicTimingCurve::easeInOut(), CubicTimingCurve{}}) {
        EXPECT_NEAR(curve.progress(0), 0, 1e-9);
        EXPECT_NEAR(curve.progress(1), 1, 1e-9);
        // Negative time clamps to the start of every curve.
        EXPECT_NEAR(curve.progress(-2), 0, 1e-9);
    }
    EXPECT_NEAR(CubicTimingCurve{}.progress(0.3), 0.3, 1e-9);
    EXPECT_NEAR(CubicTimingCurve::easeInOut().progress(0.5), 0.5, 1e-9);
    // Ease-out is ahead of linear time.
    EXPECT_GT(CubicTimingCurve::easeOut().progress(0.25), 0.35);
}
