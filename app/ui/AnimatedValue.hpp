#pragma once

#include "app/ui/AppTheme.hpp"

#include <QVariantAnimation>

#include <functional>

namespace quenly {

// A number that eases to each new target with one of the shared motions and reports every
// step (a view repaints); it jumps while the desktop asks for reduced motion.
class AnimatedValue {
public:
    AnimatedValue(const AppTheme::Motion& motion, double initial, std::function<void()> onStep);

    double value() const;
    double target() const { return target_; }
    void setTarget(double target);
    // Ends a running change at its target.
    void finish();

    // Tests step it with setCurrentTime.
    QVariantAnimation& animation() { return animation_; }

private:
    const AppTheme::Motion& motion_;
    QVariantAnimation animation_;
    double target_;
};

}  // namespace quenly
