#pragma once

#include "app/OverlayServices.hpp"

#include <functional>
#include <memory>

namespace platform::ui {
class OverlayWindow;
}

namespace quenly {

class FrameClock;

// The guide panel: an overlay window over the visible frame that never takes the mouse,
// holding a PillGuideView made anew on each presentation.
class PillGuideWindow final : public PillGuidePanel {
public:
    PillGuideWindow(PillGuideModel& model, FrameClock& clock, std::function<bool()> reducesMotion);
    ~PillGuideWindow() override;

    void present(const platform::ui::Rect& visibleFrame, WaveformPalette palette) override;
    void orderOut() override;

    platform::ui::OverlayWindow& window() { return *window_; }

private:
    PillGuideModel& model_;
    FrameClock& clock_;
    std::function<bool()> reducesMotion_;
    std::unique_ptr<platform::ui::OverlayWindow> window_;
};

}  // namespace quenly
