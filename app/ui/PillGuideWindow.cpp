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
}

PillGuideWindow::~PillGuideWindow() = default;

void PillGuideWindow::present(const platform::ui::Rect& visibleFrame, WaveformPalette palette) {
    window_->setContent(new PillGuideView(model_, palette, clock_, reducesMotion_));
    window_->setFrame(visibleFrame);
    window_->orderFront();
}

void PillGuideWindow::orderOut() { window_->orderOut(); }

}  // namespace quenly
