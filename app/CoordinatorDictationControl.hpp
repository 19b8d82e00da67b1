/*
 * Declares the DictationControl used by the running application, built from a shared coordinator
 * and a shared trigger-key monitor.
 */
#pragma once

#include "app/DictationControl.hpp"

#include <memory>

namespace quenly {

// Forward declarations are enough because the class holds only shared pointers; the full types are
// needed only in the source file.
class DictationCoordinator;
class ModifierMacroMonitor;

// The dictation side of the running application: the coordinator and the trigger-key
// monitor it was built over. Main thread only.
class CoordinatorDictationControl final : public DictationControl {
public:
    // Both pointers are moved in, and the control shares ownership, so the coordinator and the
    // monitor live at least as long as the control does.
    CoordinatorDictationControl(std::shared_ptr<DictationCoordinator> coordinator,
                                std::shared_ptr<ModifierMacroMonitor> monitor)
        : coordinator_(std::move(coordinator)), monitor_(std::move(monitor)) {}

    const DictationPhase& phase() const override;
    platform::runtime::Subscription subscribePhase(std::function<void(const DictationPhase&)> observer,
                                                   platform::runtime::SubscribeOptions options) override;
    void start() override;
    void refreshPermissionsAndEventTap() override;
    void inputSessionWillPause() override;
    void inputSessionDidResume() override;
    bool requestKeyboardCancellation() override;
    bool hasPendingDailyNoteCommit() const override;
    platform::runtime::Task<bool> settlePendingDailyNoteCommit() override;
    void stop() override;
    std::optional<platform::runtime::TaskHandle<>> runningPreparation() const override;
    // Dereferences the held pointer directly and returns the coordinator by reference.
    DictationCoordinator& coordinator() override { return *coordinator_; }

private:
    std::shared_ptr<DictationCoordinator> coordinator_;
    std::shared_ptr<ModifierMacroMonitor> monitor_;
};

}  // namespace quenly
