#pragma once

#include "app/ShellUi.hpp"
#include "platform/runtime/Subscription.hpp"

#include <functional>
#include <memory>

class QRect;

namespace platform::ui {
class PopupPanel;
}

namespace quenly {

class MenuBarView;

// The panel that drops from the tray icon and hosts the menu-bar view; it closes on a click
// elsewhere. Main thread only.
class StatusPanelController final : public StatusPanel {
public:
    // `anchor` tells where the tray icon sits when the panel opens.
    StatusPanelController(std::function<QRect()> anchor, const MenuBarContent& content);
    ~StatusPanelController() override;

    bool isVisible() const override;
    void show() override;
    void orderOut() override;
    // The popup's own closing on outside clicks is all the dismissal handling there is.
    void removeDismissalHandling() override {}

    MenuBarView& view() { return *view_; }

private:
    std::function<QRect()> anchor_;
    MenuBarView* view_;
    std::unique_ptr<platform::ui::PopupPanel> panel_;
    // Last, so that it ends before the panel it moves.
    platform::runtime::Subscription contentSizeObservation_;
};

}  // namespace quenly
