#include "app/ui/StatusPanelController.hpp"

#include "app/StatusPanelContentSize.hpp"
#include "app/ui/MenuBarView.hpp"
#include "platform/ui/PopupPanel.hpp"

namespace quenly {

StatusPanelController::StatusPanelController(std::function<QRect()> anchor, const MenuBarContent& content)
    : anchor_(std::move(anchor)), contentSize_(content.contentSize), view_(new MenuBarView(content)),
      panel_(std::make_unique<platform::ui::PopupPanel>(view_)) {
    content.contentSize.onChange = [panel = panel_.get(), anchor = anchor_](const std::optional<double>&) {
        if (panel->isVisible()) panel->showBeside(anchor());
    };
}

StatusPanelController::~StatusPanelController() { contentSize_.onChange = nullptr; }

bool StatusPanelController::isVisible() const { return panel_->isVisible(); }

void StatusPanelController::show() { panel_->showBeside(anchor_()); }

void StatusPanelController::orderOut() { panel_->hide(); }

}  // namespace quenly
