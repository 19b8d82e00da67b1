#include "app/ui/StatusPanelController.hpp"

#include "app/StatusPanelContentSize.hpp"
#include "app/ui/MenuBarView.hpp"
#include "platform/ui/PopupPanel.hpp"

namespace quenly {

StatusPanelController::StatusPanelController(std::function<QRect()> anchor, const MenuBarContent& content)
    : anchor_(std::move(anchor)),
      view_(new MenuBarView(content)),
      panel_(std::make_unique<platform::ui::PopupPanel>(view_)),
      contentSizeObservation_(content.contentSize.subscribe([this](const std::optional<double>&) {
          if (panel_->isVisible()) panel_->showBeside(anchor_());
      })) {}

StatusPanelController::~StatusPanelController() = default;

bool StatusPanelController::isVisible() const { return panel_->isVisible(); }

void StatusPanelController::show() { panel_->showBeside(anchor_()); }

void StatusPanelController::orderOut() { panel_->hide(); }

}  // namespace quenly
