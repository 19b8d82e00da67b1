#pragma once

#include "platform/runtime/Clock.hpp"
#include "platform/runtime/MainExecutor.hpp"
#include "platform/runtime/Subscription.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace quenly {

// Frames for continuous drawing: while anyone listens it calls every listener 60 times a
// second on the main executor. Time is the injected clock's uptime, so a test on virtual time
// sees any moment it moves to. Main thread only.
class FrameClock {
public:
    static constexpr double frameInterval = 1.0 / 60;

    FrameClock(platform::runtime::MainExecutor& executor, const platform::runtime::Clock& clock);
    ~FrameClock();
    FrameClock(const FrameClock&) = delete;
    FrameClock& operator=(const FrameClock&) = delete;

    double now() const { return clock_.uptime(); }
    // The listener hears each frame until the subscription ends.
    platform::runtime::Subscription subscribe(std::function<void()> onFrame);

private:
    struct State {
        std::map<std::uint64_t, std::function<void()>> listeners;
        std::uint64_t nextID = 0;
        bool ticking = false;
    };
    static void scheduleTick(platform::runtime::MainExecutor& executor, std::weak_ptr<State> state);

    platform::runtime::MainExecutor& executor_;
    const platform::runtime::Clock& clock_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace quenly
