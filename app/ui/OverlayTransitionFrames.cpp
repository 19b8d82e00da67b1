/*
 * Keeps a widget repainting while its transitions run: start() repaints and subscribes to the
 * frame clock only once, and each frame asks isRunning with the clock's time and cancels the
 * subscription when it answers false.
 */
#include "app/ui/OverlayTransitionFrames.hpp"

#include "app/FrameClock.hpp"

#include <QWidget>

namespace quenly {

OverlayTransitionFrames::OverlayTransitionFrames(FrameClock& clock, QWidget& widget,
                                                 std::function<bool(double now)> isRunning)
    : clock_(clock), widget_(widget), isRunning_(std::move(isRunning)) {}

double OverlayTransitionFrames::now() const { return clock_.now(); }

void OverlayTransitionFrames::start() {
    widget_.update();
    if (running_) return;
    running_ = true;
    frames_ = clock_.subscribe([this] { frame(); });
}

void OverlayTransitionFrames::stop() {
    running_ = false;
    frames_.cancel();
}

void OverlayTransitionFrames::frame() {
    if (!isRunning_(clock_.now())) stop();
    // Repaints even on the frame that stops, so the transitions' end state is drawn.
    widget_.update();
}

}  // namespace quenly
