#pragma once

#include "app/EscapeHotKeyRegistering.hpp"
#include "platform/runtime/Subscription.hpp"
#include "platform/runtime/ThreadChecker.hpp"

namespace platform::input {
class X11KeyboardTap;
}

namespace quenly {

// The Escape hot key on X11: a grab of Escape without modifiers (with its NumLock and
// CapsLock variants) held through the key tap that the trigger-key monitor uses. A grab that
// another client holds is a failed registration. Main thread only.
class X11EscapeHotKey final : public EscapeHotKeyRegistering {
public:
    // The tap outlives the hot key.
    explicit X11EscapeHotKey(platform::input::X11KeyboardTap& tap) : tap_(tap) {}
    ~X11EscapeHotKey() override { unregisterHotKey(); }

    bool registerHotKey(std::function<void()> action) override;
    void unregisterHotKey() override;

private:
    platform::input::X11KeyboardTap& tap_;
    platform::runtime::Subscription hold_;
    platform::runtime::ThreadChecker thread_;
};

}  // namespace quenly
