/*
 * Evaluates an animated number at a clock reading, by ease-out or by spring, and reports whether
 * it is still moving.
 */
#include "app/OverlayTransition.hpp"

#include "app/FrameClock.hpp"
#include "app/Spring.hpp"

#include <algorithm>

namespace quenly {

double OverlayTransition::valueAt(double now) const {
    const double t = now - startedAt - delay;
    if (t <= 0 || from == to) return from;
    double progress;
    if (duration > 0) {
        progress = CubicTimingCurve::easeOut().progress(std::min(1.0, t / duration));
    } else {
        const Spring spring{response, dampingFraction};
        // With no response the spring jumps straight to its end, and once settled it snaps there.
        if (response <= 0 || t >= spring.settlingTime()) return to;
        progress = spring.progress(t);
    }
    return from + (to - from) * progress;
}

bool OverlayTransition::isRunning(double now) const {
    const double t = now - startedAt - delay;
    const double length = duration > 0 ? duration : response > 0 ? Spring{response, dampingFraction}.settlingTime() : 0;
    // The extra frame interval lets one more frame draw after the nominal end.
    return from != to && t < length + FrameClock::frameInterval;
}

}  // namespace quenly
