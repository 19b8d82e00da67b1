#pragma once

namespace quenly {

// A critically or under-damped spring of unit mass that pulls a value from 0 to 1: stiffness
// (2π / response)², damping 4π × dampingFraction / response.
struct Spring {
    double response = 0.25;       // seconds
    double dampingFraction = 0.7;

    // Progress t seconds after the start; may overshoot 1 while under-damped.
    double progress(double t) const;
    // The time after which the value stays within 1/1000 of its target.
    double settlingTime() const;
};

// A cubic Bézier timing curve from (0, 0) to (1, 1) through the control points (x1, y1) and
// (x2, y2): progress for a fraction of the duration.
struct CubicTimingCurve {
    double x1 = 0;
    double y1 = 0;
    double x2 = 1;
    double y2 = 1;

    static constexpr CubicTimingCurve easeOut() { return {0, 0, 0.58, 1}; }
    static constexpr CubicTimingCurve easeInOut() { return {0.42, 0, 0.58, 1}; }

    double progress(double fraction) const;
};

}  // namespace quenly
