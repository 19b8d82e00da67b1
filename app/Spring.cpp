#include "app/Spring.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quenly {

namespace {

double naturalFrequency(const Spring& spring) { return 2 * std::numbers::pi / spring.response; }

// One coordinate of the Bézier at parameter s.
double bezier(double s, double p1, double p2) {
    const double r = 1 - s;
    return 3 * r * r * s * p1 + 3 * r * s * s * p2 + s * s * s;
}

}  // namespace

double Spring::progress(double t) const {
    if (t <= 0) return 0;
    const double omega = naturalFrequency(*this);
    const double zeta = dampingFraction;
    const double decay = std::exp(-zeta * omega * t);
    if (zeta >= 1) return 1 - decay * (1 + omega * t);
    const double damped = omega * std::sqrt(1 - zeta * zeta);
    return 1 - decay * (std::cos(damped * t) + zeta * omega / damped * std::sin(damped * t));
}

double Spring::settlingTime() const {
    const double rate = std::min(dampingFraction, 1.0) * naturalFrequency(*this);
    // The envelope of the under-damped swing, with room for the critically damped (1 + ωt) term.
    return (std::log(1000.0) + 2) / rate;
}

double CubicTimingCurve::progress(double fraction) const {
    const double x = std::clamp(fraction, 0.0, 1.0);
    // x(s) rises monotonically for control points within 0...1, so bisection finds s.
    double low = 0;
    double high = 1;
    for (int step = 0; step < 40; ++step) {
        const double mid = (low + high) / 2;
        (bezier(mid, x1, x2) < x ? low : high) = mid;
    }
    return bezier((low + high) / 2, y1, y2);
}

}  // namespace quenly
