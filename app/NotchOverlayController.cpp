/*
 * Shows and hides the notch overlay panel as the coordinator's phase and the overlay style change,
 * and rechecks mouse ownership when pausing changes. Showing places the panel, orders it front and
 * reveals the bubble after a short delay; hiding pulls the bubble in and orders the panel out
 * later. Delayed work runs through weakly, so it is skipped once the controller is gone. Each task
 * also checks its ID and the lifecycle count, so a later show or hide cancels it. A repeating
 * hover tick hit-tests the pointer against the bubble.
 */
#include "app/NotchOverlayController.hpp"

#include "app/DictationCoordinator.hpp"
#include "app/NotchBubbleLayout.hpp"
#include "app/SettingsStore.hpp"

namespace quenly {

namespace {

using Kind = DictationPhase::Kind;
// Each subscriber hears the current value at once, so the constructor already shows or hides the
// panel.
constexpr platform::runtime::SubscribeOptions currentAndChanges{.sendCurrentValue = true, .removeDuplicates = true};

}  // namespace

NotchOverlayController::NotchOverlayController(DictationCoordinator& coordinator, OverlayServices services)
    : coordinator_(coordinator),
      settings_(*coordinator.services().settings),
      services_(std::move(services)),
      panel_(*services_.panel) {
    subscriptions_.push_back(coordinator_.subscribePhase(
        [this](const DictationPhase& phase) {
            // The phase is stored before refresh, because the pointer and hover checks read phase_
            // rather than the coordinator.
            phase_ = phase;
            refresh(phase, std::nullopt);
        },
        currentAndChanges));
    subscriptions_.push_back(settings_.subscribeOverlayStyle(
        [this](OverlayStyle style) { refresh(std::nullopt, style); }, currentAndChanges));
    subscriptions_.push_back(
        coordinator_.subscribeIsRecordingPaused([this](bool) { updateMouseOwnership(); }, currentAndChanges));
}

// Releasing the anchor first leaves every pending weak callback nothing to lock, so none of them
// acts on this controller.
NotchOverlayController::~NotchOverlayController() { anchor_.reset(); }

std::function<void()> NotchOverlayController::weakly(std::function<void(NotchOverlayController&)> work) {
    return [anchor = std::weak_ptr(anchor_), work = std::move(work)] {
        // The work runs only while the anchor is alive, and the lock holds it for the duration of
        // the call.
        if (const auto alive = anchor.lock()) work(*alive->controller);
    };
}

void NotchOverlayController::refresh(std::optional<DictationPhase> phase, std::optional<OverlayStyle> style) {
    const DictationPhase shownPhase = phase.value_or(phase_);
    // An absent argument falls back to the stored phase or to the current setting.
    if (style.value_or(settings_.overlayStyle()) == OverlayStyle::notch && shownPhase.kind() != Kind::ready) {
        show();
    } else {
        hide();
    }
    updateMouseOwnership(shownPhase);
}

// ---- Showing and hiding ----

void NotchOverlayController::show() {
    hideTask_.reset();
    ++lifecycle_;
    // Any pending hide was cancelled just above; if the panel is still up with the bubble out,
    // nothing else changes.
    if (panel_.isOrderedFront() && presentation_.isRevealed.value()) return;
    positionPanel();
    installView();
    setHovered(false);
    // The bubble starts tucked in with the mouse ignored, and it comes out only when the delayed
    // task below runs.
    presentation_.isRevealed.set(false);
    presentation_.isPanelVisible.set(true);
    ignoreMouse();
    panel_.orderFront();
    startHoverTracking();

    const auto task = ++nextTaskID_;
    revealTask_ = task;
    services_.executor.postAfterContinuous(
        revealDelay, weakly([task, lifecycle = lifecycle_](NotchOverlayController& self) {
            // The reveal is dropped if a newer reveal replaced it, a show or hide moved the
            // lifecycle on, or the panel left the front.
            if (self.revealTask_ != task || self.lifecycle_ != lifecycle || !self.panel_.isOrderedFront()) return;
            self.presentation_.isRevealed.set(true);
            self.revealTask_.reset();
        }));
}

void NotchOverlayController::hide() {
    revealTask_.reset();
    stopHoverTracking();
    // Nothing happens when the panel is already off screen or a removal is pending, so a second
    // hide cannot restart the delay.
    if (!panel_.isOrderedFront() || hideTask_) return;
    const auto lifecycle = ++lifecycle_;
    presentation_.isRevealed.set(false);
    const auto task = ++nextTaskID_;
    hideTask_ = task;
    services_.executor.postAfterContinuous(
        removalDelay, weakly([task, lifecycle](NotchOverlayController& self) {
            // The removal is abandoned if a show has cleared hideTask_ or moved the lifecycle on
            // since.
            if (self.hideTask_ != task || self.lifecycle_ != lifecycle) return;
            self.panel_.orderOut();
            self.presentation_.isPanelVisible.set(false);
            // Dropping the content makes the next show install a new view.
            self.panel_.setContentInstalled(false);
            self.isViewInstalled_ = false;
            self.hideTask_.reset();
        }));
}

void NotchOverlayController::positionPanel() {
    const auto screen = services_.screens->underPointer(services_.pointer->location());
    // With no screen under the pointer, the panel keeps its previous frame and notch.
    if (!screen) return;
    const NotchGeometry notch = NotchGeometry::resolve(*screen);
    presentation_.notch.set(notch);
    panel_.setFrame(notch.panelFrame());
}

void NotchOverlayController::installView() {
    if (isViewInstalled_) return;
    panel_.setContentInstalled(true);
    isViewInstalled_ = true;
}

// ---- Pointer ----

void NotchOverlayController::updateMouseOwnership(std::optional<DictationPhase> phase) {
    const Kind kind = phase.value_or(phase_).kind();
    const bool takes = panel_.isOrderedFront() && presentation_.isHovered.value() &&
                       (kind == Kind::recording || kind == Kind::transcribing);
    // Equal values mean the current setting is the opposite of the wanted one, so the panel is
    // touched only on a change.
    if (panel_.ignoresMouseEvents() == takes) panel_.setIgnoresMouseEvents(!takes);
}

void NotchOverlayController::ignoreMouse() {
    if (!panel_.ignoresMouseEvents()) panel_.setIgnoresMouseEvents(true);
}

void NotchOverlayController::setHovered(bool hovered) {
    if (presentation_.isHovered.value() != hovered) presentation_.isHovered.set(hovered);
}

void NotchOverlayController::startHoverTracking() {
    if (hoverTimer_) return;
    hoverTimer_ = ++nextTaskID_;
    scheduleHoverTick(*hoverTimer_);
}

void NotchOverlayController::scheduleHoverTick(std::uint64_t timer) {
    // Each tick schedules the next one before working; changing or clearing hoverTimer_ ends the
    // chain at its next tick.
    services_.executor.postAfter(hoverInterval, weakly([timer](NotchOverlayController& self) {
                                     if (self.hoverTimer_ != timer) return;
                                     self.scheduleHoverTick(timer);
                                     self.refreshHover();
                                 }));
}

void NotchOverlayController::stopHoverTracking() {
    hoverTimer_.reset();
    setHovered(false);
    ignoreMouse();
}

void NotchOverlayController::refreshHover() {
    if (!panel_.isOrderedFront() || !presentation_.isRevealed.value()) {
        setHovered(false);
        ignoreMouse();
        return;
    }
    // The hit test uses the revealed bubble of the stored phase and the notch from the last
    // placement.
    const auto bubble = NotchBubbleLayout::bubbleRect(true, phase_, coordinator_.cancellationConfirmation(),
                                                      presentation_.notch.value());
    setHovered(bubble.contains(services_.pointer->location()));
    updateMouseOwnership();
}

}  // namespace quenly
