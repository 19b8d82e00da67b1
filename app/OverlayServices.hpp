#pragma once

#include "app/Domain.hpp"
#include "platform/runtime/MainExecutor.hpp"
#include "platform/ui/Announcer.hpp"
#include "platform/ui/HapticFeedback.hpp"
#include "platform/ui/OverlayPanel.hpp"
#include "platform/ui/ScreenProvider.hpp"

#include <functional>
#include <memory>

namespace quenly {

struct PillGuideModel;

// The panel that draws the guide spots over a whole visible frame while the pill is arranged;
// it never takes the mouse. Main thread only.
class PillGuidePanel {
public:
    virtual ~PillGuidePanel() = default;
    // New content in `palette` over the model, the panel over `visibleFrame`, ordered front.
    virtual void present(const platform::ui::Rect& visibleFrame, WaveformPalette palette) = 0;
    virtual void orderOut() = 0;
};

// What a recording overlay controller draws with and reads the desktop through.
struct OverlayServices {
    platform::runtime::MainExecutor& executor;
    std::shared_ptr<platform::ui::ScreenProvider> screens;
    std::shared_ptr<platform::ui::PointerSource> pointer;
    // Read at each use.
    std::function<bool()> reducesMotion;
    std::shared_ptr<platform::ui::Announcer> announcer;
    std::shared_ptr<platform::ui::HapticFeedback> haptics;
    std::unique_ptr<platform::ui::OverlayPanel> panel;
    // Made on first use and kept.
    std::function<std::unique_ptr<PillGuidePanel>(PillGuideModel&)> makeGuidePanel;
};

}  // namespace quenly
