/*
 * Drives frame callbacks with a delayed task on the main executor that posts its own successor
 * every frame interval while any listener remains, and lapses once none do. Listeners, the id
 * counter and the running flag live in a shared State that pending ticks and subscriptions hold
 * only weakly, so either may outlive the clock.
 */
#include "app/FrameClock.hpp"

namespace quenly {

FrameClock::FrameClock(platform::runtime::MainExecutor& executor, const platform::runtime::Clock& clock)
    : executor_(executor), clock_(clock) {}

FrameClock::~FrameClock() = default;

platform::runtime::Subscription FrameClock::subscribe(std::function<void()> onFrame) {
    const auto id = state_->nextID++;
    state_->listeners.emplace(id, std::move(onFrame));
    if (!state_->ticking) {
        state_->ticking = true;
        scheduleTick(executor_, state_);
    }
    return platform::runtime::Subscription([weak = std::weak_ptr(state_), id] {
        if (const auto state = weak.lock()) state->listeners.erase(id);
    });
}

void FrameClock::scheduleTick(platform::runtime::MainExecutor& executor, std::weak_ptr<State> weak) {
    // The executor is captured by reference, so it must outlive any tick still pending.
    executor.postAfter(frameInterval, [&executor, weak] {
        const auto state = weak.lock();
        if (!state) return;
        if (state->listeners.empty()) {
            state->ticking = false;
            return;
        }
        scheduleTick(executor, weak);
        // A copy, so that listeners may unsubscribe while being told.
        const auto listeners = state->listeners;
        // Skips a listener that an earlier listener unsubscribed during this same frame.
        for (const auto& [id, listener] : listeners)
            if (state->listeners.contains(id)) listener();
    });
}

}  // namespace quenly
