/*
 * Drives a number toward its target by sampling the frame clock instead of stepping per frame.
 * value() evaluates the spring between from_ and target_ at the time since startedAt_, and frame()
 * only reports each tick and unsubscribes once settled.
 */
#include "app/SpringAnimation.hpp"

namespace quenly {

SpringAnimation::SpringAnimation(FrameClock& clock, Spring spring, double initial, std::function<bool()> reducesMotion,
                                 std::function<void()> onStep)
    : clock_(clock),
      spring_(spring),
      reducesMotion_(std::move(reducesMotion)),
      onStep_(std::move(onStep)),
      from_(initial),
      target_(initial) {}

double SpringAnimation::value() const {
    if (!running_) return target_;
    const double elapsed = clock_.now() - startedAt_;
    if (elapsed >= spring_.settlingTime()) return target_;
    return from_ + (target_ - from_) * spring_.progress(elapsed);
}

void SpringAnimation::setTarget(double target) {
    if (target == target_) return;
    // Restarting from the present value, not the old from_, keeps a change of target mid-flight
    // free of jumps.
    from_ = value();
    target_ = target;
    startedAt_ = clock_.now();
    if (reducesMotion_ && reducesMotion_()) {
        running_ = false;
        frames_.cancel();
    } else if (!running_) {
        running_ = true;
        frames_ = clock_.subscribe([this] { frame(); });
    }
    if (onStep_) onStep_();
}

void SpringAnimation::frame() {
    // Past the settling time value() already returns the target, so stopping here loses no motion.
    if (clock_.now() - startedAt_ >= spring_.settlingTime()) {
        running_ = false;
        frames_.cancel();
    }
    if (onStep_) onStep_();
}

}  // namespace quenly
