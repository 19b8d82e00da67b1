/*
 * Wraps one QVariantAnimation. setTarget restarts it from the value shown now toward the new
 * target, and value() reads the animation while it runs and the stored target otherwise.
 */
#include "app/ui/AnimatedValue.hpp"

namespace quenly {

AnimatedValue::AnimatedValue(const AppTheme::Motion& motion, double initial, std::function<void()> onStep)
    : motion_(motion), target_(initial) {
    animation_.setStartValue(initial);
    animation_.setEndValue(initial);
    QObject::connect(&animation_, &QVariantAnimation::valueChanged, [onStep = std::move(onStep)] {
        if (onStep) onStep();
    });
}

double AnimatedValue::value() const {
    return animation_.state() == QAbstractAnimation::Running ? animation_.currentValue().toDouble() : target_;
}

void AnimatedValue::setTarget(double target) {
    if (target == target_) return;
    // Read before target_ changes and before stop(), so a retarget mid-change starts from where
    // the value stands instead of jumping.
    const double from = value();
    target_ = target;
    animation_.stop();
    motion_.configure(animation_);
    animation_.setStartValue(from);
    animation_.setEndValue(target);
    animation_.start();
}

void AnimatedValue::finish() {
    if (animation_.state() == QAbstractAnimation::Running) animation_.setCurrentTime(animation_.duration());
}

}  // namespace quenly
