#pragma once

#include "app/Domain.hpp"
#include "platform/runtime/Published.hpp"
#include "platform/runtime/Task.hpp"

#include <functional>
#include <optional>

namespace quenly {

class DictationCoordinator;

// What the application shell asks of the dictation side: the coordinator and its trigger-key
// monitor, seen as the operations the delegate calls at launch, on activation, around sleep
// and session switches, for Escape and when quitting. Main thread only.
class DictationControl {
public:
    virtual ~DictationControl() = default;

    virtual const DictationPhase& phase() const = 0;
    virtual platform::runtime::Subscription subscribePhase(std::function<void(const DictationPhase&)> observer,
                                                           platform::runtime::SubscribeOptions options = {}) = 0;

    // Launch: refresh the permission state, refresh the event tap, start the trigger-key
    // monitor and begin preparing the speech model, in this order.
    virtual void start() = 0;
    // Refresh the permission state, then the event tap.
    virtual void refreshPermissionsAndEventTap() = 0;
    // Before sleep and session switches: a held dictation is cancelled, the tap readiness cleared.
    virtual void inputSessionWillPause() = 0;
    // After wake and session return: permissions, tap readiness cleared, event tap refreshed.
    virtual void inputSessionDidResume() = 0;
    // The keyboard cancel request; true when the Escape press was consumed.
    virtual bool requestKeyboardCancellation() = 0;

    // A dictation bound for the daily note is being transcribed or written, or waits to be saved.
    virtual bool hasPendingDailyNoteCommit() const = 0;
    // Waits for that dictation and saves it; true when nothing is left unsaved.
    virtual platform::runtime::Task<bool> settlePendingDailyNoteCommit() = 0;
    // Stops the monitor, every task and recording, and the Escape hot key.
    virtual void stop() = 0;
    // The speech model's preparation while it runs. Once stopped, it ends as soon as the speech
    // engine's work in flight has returned.
    virtual std::optional<platform::runtime::TaskHandle<>> runningPreparation() const = 0;

    // The coordinator itself, for the pages that paste and read its state.
    virtual DictationCoordinator& coordinator() = 0;
};

}  // namespace quenly
