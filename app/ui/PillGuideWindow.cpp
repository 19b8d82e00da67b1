/*
 * Owns one overlay window and fills it with a new guide view on each present(). The window's
 * opaque-mode changes are forwarded to whatever guide view it holds, and that view's drawn shape
 * becomes the window's opaque shape.
 */
#include "app/ui/PillGuideWindow.hpp"

#include "app/ui/PillGuideView.hpp"
#include "platform/ui/OverlayWindow.hpp"

namespace quenly {

PillGuideWindow::PillGuideWindow(PillGuideModel& model, FrameClock& clock, std::function<bool()> reducesMotion)
    : model_(model),
      clock_(clock),
      reducesMotion_(std::move(reducesMotion)),
      window_(std::make_unique<platform::ui::OverlayWindow>()) {
    window_->setObjectName(QStringLiteral("pillGuidePanel"));
    window_->setDrawsOpaqueChanged([this](bool opaque) {
        // The content may be another widget or none before the first presentation; then nothing is
        // forwarded.
        if (auto* view = dynamic_cast<PillGuideView*>(window_->content())) view->setDrawsOpaque(opaque);
    });
}

PillGuideWindow::~PillGuideWindow() = default;

void PillGuideWindow::present(const platform::ui::Rect& visibleFrame, WaveformPalette palette) {
    auto* view = new PillGuideView(model_, palette, clock_, reducesMotion_);
    // Nothing until the spots say where they are.
    window_->setOpaqueShape(QPainterPath());
    // The window is captured raw; it is owned by this object and outlives the lambda only if the
    // view goes with it.
    view->setDrawnShapeChanged([window = window_.get()](const QPainterPath& shape) { window->setOpaqueShape(shape); });
    // Set after the listener is installed, so in opaque mode the view's first shape reaches the
    // window at once.
    view->setDrawsOpaque(window_->drawsOpaque());
    window_->setContent(view);
    window_->setFrame(visibleFrame);
    window_->orderFront();
}

void PillGuideWindow::orderOut() { window_->orderOut(); }

}  // namespace quenly
