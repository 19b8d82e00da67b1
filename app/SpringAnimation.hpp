#pragma once

#include "app/FrameClock.hpp"
#include "app/Spring.hpp"

#include <functional>

namespace quenly {

// A number that springs to each new target on a frame clock and reports every frame (a view
// repaints); it jumps when reduced motion is asked for at the change. Main thread only.
class SpringAnimation {
public:
    SpringAnimation(FrameClock& clock, Spring spring, double initial, std::function<bool()> reducesMotion,
                    std::function<void()> onStep);

    // The value at the frame clock's present time.
    double value() const;
    double target() const { return target_; }
    void setTarget(double target);
    bool isRunning() const { return running_; }

private:
    void frame();

    FrameClock& clock_;
    Spring spring_;
    std::function<bool()> reducesMotion_;
    std::function<void()> onStep_;
    double from_;
    double target_;
    double startedAt_ = 0;
    bool running_ = false;
    platform::runtime::Subscription frames_;
};

}  // namespace quenly
