#pragma once

namespace quenly {

// A number moving from one value to another on a clock's seconds: an ease-out of a fixed
// duration, or a spring; either may wait a delay first. A still value is a transition whose
// ends are equal. Views keep one per animated property and read it at each frame's time.
struct OverlayTransition {
    double from = 0;
    double to = 0;
    double startedAt = 0;
    double delay = 0;
    double duration = 0;  // of an ease-out; 0 for a spring
    double response = 0;
    double dampingFraction = 1;

    static OverlayTransition still(double value) { return {value, value}; }
    static OverlayTransition easeOut(double from, double to, double now, double duration, double delay = 0) {
        return {from, to, now, delay, duration};
    }
    static OverlayTransition spring(double from, double to, double now, double response, double dampingFraction) {
        return {from, to, now, 0, 0, response, dampingFraction};
    }

    double valueAt(double now) const;
    // Whether a frame at `now` may still differ from the end.
    bool isRunning(double now) const;
};

}  // namespace quenly
