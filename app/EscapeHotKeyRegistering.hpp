#pragma once

#include <functional>

namespace quenly {

// Claims the Escape key system-wide while a dictation can be cancelled and the key tap cannot
// take it. The application's registrar grabs the key on the X server; tests give a fake.
// Main thread only.
class EscapeHotKeyRegistering {
public:
    virtual ~EscapeHotKeyRegistering() = default;

    // Drops any earlier registration first. `action` runs on the main thread at each press.
    // True when the key is now registered.
    virtual bool registerHotKey(std::function<void()> action) = 0;
    // Safe at any time.
    virtual void unregisterHotKey() = 0;
};

}  // namespace quenly
