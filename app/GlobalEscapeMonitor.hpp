#pragma once

#include "platform/runtime/MainExecutor.hpp"
#include "platform/runtime/Subscription.hpp"

#include <functional>

namespace quenly {

// Escape pressed anywhere on the desktop: XInput 2 raw key presses on a key stream of its own
// (the trigger-key monitor's stream answers to the monitor only). It only watches; nothing is
// swallowed.
class GlobalEscapeMonitor {
public:
    // Runs `onEscape` on the executor at each press of Escape that is not an automatic repeat,
    // while the subscription lives. An empty subscription when the display offers no raw key
    // events.
    static platform::runtime::Subscription start(platform::runtime::MainExecutor& executor,
                                                 std::function<void()> onEscape);
};

}  // namespace quenly
