/*
 * Places the tray panel and closes it again. show sizes and places the panel for its content,
 * installs the dismissal monitors, remembers the insertion target, then activates. While the panel
 * is visible, the content-size subscription places it again. Every monitor callback holds only a
 * weak copy of self_, so once the controller is destroyed the lock fails and the callback does
 * nothing. Global presses and loss of activation are handled on a later executor turn.
 */
#include "app/ui/StatusPanelController.hpp"

#include "app/DictationControl.hpp"
#include "app/DictationCoordinator.hpp"
#include "app/StatusPanelContentSize.hpp"
#include "app/StatusPanelPlacement.hpp"
#include "app/ui/MenuBarView.hpp"
#include "platform/ui/PanelEventSources.hpp"
#include "platform/ui/ScreenProvider.hpp"
#include "platform/ui/StatusPanelWindow.hpp"

namespace quenly {

using platform::ui::Point;
using platform::ui::Rect;
using platform::ui::Size;

StatusPanelController::StatusPanelController(StatusPanelPorts ports, const MenuBarContent& content)
    : ports_(std::move(ports)),
      coordinator_(content.dictation.coordinator()),
      contentSize_(content.contentSize),
      view_(new MenuBarView(content, ports_.frames)),
      panel_(std::make_unique<platform::ui::StatusPanelWindow>(view_, MenuBarView::cornerRadius)),
      self_(std::make_shared<StatusPanelController*>(this)),
      contentSizeObservation_(content.contentSize.subscribe([this](const std::optional<double>& height) {
          // The size holds the new height only after telling it.
          if (isVisible()) applyFrame(height);
      })) {
    // Gives the window a starting size before any placement.
    panel_->resize(static_cast<int>(StatusPanelPlacement::width), static_cast<int>(StatusPanelPlacement::minimumHeight));
}

StatusPanelController::~StatusPanelController() = default;

bool StatusPanelController::isVisible() const { return panel_->isVisible(); }

void StatusPanelController::show() {
    // If placement fails, nothing is installed or activated, so no dismissal handling exists for a
    // panel that is not shown.
    if (!applyFrame(contentSize_.height())) return;
    installDismissalHandling();
    coordinator_.rememberInsertionTarget();
    panel_->orderFrontAndActivate();
}

void StatusPanelController::orderOut() {
    panel_->hide();
    removeDismissalHandling();
}

void StatusPanelController::removeDismissalHandling() { dismissal_.clear(); }

Rect StatusPanelController::anchorFrame() const {
    // Without an icon frame, a pointer at (500, 300) gives the rectangle at (500, 300) of size 1
    // by 1.
    if (const auto icon = ports_.anchor ? ports_.anchor() : std::nullopt) return *icon;
    return {ports_.pointer->location(), {1, 1}};
}

bool StatusPanelController::applyFrame(const std::optional<double>& contentHeight) {
    const Rect anchor = anchorFrame();
    // The screen is chosen from the anchor's centre.
    const auto screen = ports_.screens->underPointer({anchor.midX(), anchor.midY()});
    if (!screen) return false;
    const auto frame = StatusPanelPlacement::finiteFrame(anchor, currentPanelSize(contentHeight), screen->visibleFrame);
    if (!frame) return false;
    panel_->setFrame(*frame);
    return true;
}

Size StatusPanelController::currentPanelSize(const std::optional<double>& contentHeight) const {
    // A reported height takes priority. Without one, the view's own fitting height is used.
    return StatusPanelPlacement::panelSize(contentHeight.value_or(view_->fittingHeight()));
}

void StatusPanelController::installDismissalHandling() {
    // Removing the old monitors first means showing the panel twice does not stack a second set.
    removeDismissalHandling();
    const std::weak_ptr<StatusPanelController*> weak = self_;
    dismissal_.push_back(ports_.events->monitorLocal(
        [weak] {
            if (const auto self = weak.lock()) (*self)->orderOut();
        },
        [weak](Point at) {
            if (const auto self = weak.lock()) (*self)->handlePointerEvent(at);
        }));
    dismissal_.push_back(ports_.events->monitorGlobalPresses([weak](Point at) {
        if (const auto self = weak.lock())
            (*self)->later([at](StatusPanelController& controller) { controller.handlePointerEvent(at); });
    }));
    dismissal_.push_back(ports_.events->observeResignActive([weak] {
        if (const auto self = weak.lock()) (*self)->later([](StatusPanelController& controller) { controller.orderOut(); });
    }));
}

void StatusPanelController::handlePointerEvent(Point at) {
    // A press inside the panel or on the icon leaves the panel open, so the icon's own toggle can
    // act on its own.
    if (panel_->frame().contains(at)) return;
    if (const auto icon = ports_.anchor ? ports_.anchor() : std::nullopt; icon && icon->contains(at)) return;
    orderOut();
}

void StatusPanelController::later(std::function<void(StatusPanelController&)> work) {
    ports_.executor.post([weak = std::weak_ptr<StatusPanelController*>(self_), work = std::move(work)] {
        // self is a shared pointer to a pointer, so it is dereferenced twice to reach the
        // controller.
        if (const auto self = weak.lock()) work(**self);
    });
}

}  // namespace quenly
