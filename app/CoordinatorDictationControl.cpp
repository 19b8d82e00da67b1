/*
 * Implements DictationControl by forwarding to the coordinator; start, pause and resume also drive
 * the trigger-key monitor in a fixed order.
 */
#include "app/CoordinatorDictationControl.hpp"

#include "app/DictationCoordinator.hpp"
#include "app/ModifierMacroMonitor.hpp"

namespace quenly {

const DictationPhase& CoordinatorDictationControl::phase() const { return coordinator_->phase(); }

platform::runtime::Subscription CoordinatorDictationControl::subscribePhase(
    std::function<void(const DictationPhase&)> observer, platform::runtime::SubscribeOptions options) {
    return coordinator_->subscribePhase(std::move(observer), options);
}

void CoordinatorDictationControl::start() {
    // Permission state is refreshed before the event tap is refreshed and the monitor started, and
    // the model is prepared last.
    coordinator_->refreshPermissionState();
    monitor_->refreshEventTap();
    monitor_->start();
    coordinator_->prepareModel();
}

void CoordinatorDictationControl::refreshPermissionsAndEventTap() {
    coordinator_->refreshPermissionState();
    monitor_->refreshEventTap();
}

void CoordinatorDictationControl::inputSessionWillPause() {
    // Any gesture in progress is discarded and the tap readiness is cleared, so nothing
    // half-recognised survives the pause.
    monitor_->discardActiveGesture(true);
    monitor_->orderedTapReadiness = {};
}

void CoordinatorDictationControl::inputSessionDidResume() {
    coordinator_->refreshPermissionState();
    // Readiness is cleared before the tap is refreshed, and after the permission state is read
    // again.
    monitor_->orderedTapReadiness = {};
    monitor_->refreshEventTap();
}

bool CoordinatorDictationControl::requestKeyboardCancellation() {
    // Always passes the keyboard source and returns the coordinator's answer unchanged.
    return coordinator_->requestCancellation(CancellationConfirmationSource::keyboard());
}

bool CoordinatorDictationControl::hasPendingDailyNoteCommit() const { return coordinator_->hasPendingDailyNoteCommit(); }

platform::runtime::Task<bool> CoordinatorDictationControl::settlePendingDailyNoteCommit() {
    return coordinator_->settlePendingDailyNoteCommit();
}

void CoordinatorDictationControl::stop() { coordinator_->stop(); }

std::optional<platform::runtime::TaskHandle<>> CoordinatorDictationControl::runningPreparation() const {
    return coordinator_->runningPreparation();
}

}  // namespace quenly
