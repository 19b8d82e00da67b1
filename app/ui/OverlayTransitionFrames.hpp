#pragma once

#include "platform/runtime/Subscription.hpp"

#include <functional>

class QWidget;

namespace quenly {

class FrameClock;

// Repaints a widget on the frame clock while any of its transitions runs, and stops hearing
// frames after the last one has ended. Main thread only.
class OverlayTransitionFrames {
public:
    OverlayTransitionFrames(FrameClock& clock, QWidget& widget, std::function<bool(double now)> isRunning);

    double now() const;
    // After a transition began.
    void start();
    void stop();

private:
    void frame();

    FrameClock& clock_;
    QWidget& widget_;
    std::function<bool(double)> isRunning_;
    bool running_ = false;
    platform::runtime::Subscription frames_;
};

}  // namespace quenly
