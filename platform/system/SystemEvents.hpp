#pragma once

#include "platform/runtime/Subscription.hpp"

#include <functional>

namespace platform::system {

// Moments when keyboard input to this session pauses and resumes: the machine going to
// sleep and waking, the screen being locked and unlocked, and the session being switched
// away from and back to. Events arrive on the main thread.
class SystemEvents {
public:
    enum class Event { willSleep, didWake, screenLocked, screenUnlocked, sessionResignedActive, sessionBecameActive };
    using Handler = std::function<void(Event)>;

    virtual ~SystemEvents() = default;

    virtual runtime::Subscription observe(Handler handler) = 0;
};

}  // namespace platform::system
