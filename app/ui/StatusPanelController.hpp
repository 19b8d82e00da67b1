#pragma once

#include "app/ShellUi.hpp"
#include "platform/runtime/MainExecutor.hpp"
#include "platform/runtime/Subscription.hpp"
#include "platform/ui/ScreenGeometry.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace platform::ui {
class PanelEventSources;
class PointerSource;
class ScreenProvider;
class StatusPanelWindow;
}  // namespace platform::ui

namespace quenly {

class DictationCoordinator;
class FrameClock;
class MenuBarView;

// What the panel is placed by and what dismisses it.
struct StatusPanelPorts {
    // The tray icon's frame on screen (y-up); none when the desktop does not say.
    std::function<std::optional<platform::ui::Rect>()> anchor;
    std::shared_ptr<const platform::ui::ScreenProvider> screens;
    std::shared_ptr<const platform::ui::PointerSource> pointer;
    std::shared_ptr<platform::ui::PanelEventSources> events;
    platform::runtime::MainExecutor& executor;
    // Paces the mini player's spectrum and cover.
    FrameClock& frames;
};

// The panel under the tray icon that hosts the menu-bar view: 320 wide, as tall as its
// content asks within 132...420, re-placed while open when that height changes, and closed on
// Escape, on a press outside it and the icon, and when the application stops being active.
// Main thread only.
class StatusPanelController final : public StatusPanel {
public:
    StatusPanelController(StatusPanelPorts ports, const MenuBarContent& content);
    ~StatusPanelController() override;

    bool isVisible() const override;
    // Nothing happens without a screen. The application in front is remembered first, so that a
    // transcript pasted from the panel goes back to it.
    void show() override;
    // Closes: ordered out and the dismissal handling removed. Safe when closed.
    void orderOut() override;
    void removeDismissalHandling() override;

    MenuBarView& view() { return *view_; }
    platform::ui::StatusPanelWindow& window() { return *panel_; }
    bool hasDismissalHandling() const { return !dismissal_.empty(); }

private:
    // The icon's frame, or a 1-point rectangle at the pointer.
    platform::ui::Rect anchorFrame() const;
    // Places the panel for a content of that height (measured now when absent); false
    // without a screen or a usable anchor.
    bool applyFrame(const std::optional<double>& contentHeight);
    platform::ui::Size currentPanelSize(const std::optional<double>& contentHeight) const;
    void installDismissalHandling();
    void handlePointerEvent(platform::ui::Point at);
    // Runs `work` on a later turn, unless this controller is gone by then.
    void later(std::function<void(StatusPanelController&)> work);

    StatusPanelPorts ports_;
    DictationCoordinator& coordinator_;
    StatusPanelContentSize& contentSize_;
    MenuBarView* view_;
    std::unique_ptr<platform::ui::StatusPanelWindow> panel_;
    std::vector<platform::runtime::Subscription> dismissal_;
    std::shared_ptr<StatusPanelController*> self_;
    // Last, so that it ends before the panel it moves.
    platform::runtime::Subscription contentSizeObservation_;
};

}  // namespace quenly
