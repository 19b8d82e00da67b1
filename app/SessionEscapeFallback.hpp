#pragma once

#include "app/EscapeHotKeyRegistering.hpp"
#include "platform/runtime/ThreadChecker.hpp"

#include <functional>
#include <memory>

namespace quenly {

// Switches the Escape hot key on and off for the dictation coordinator. A registration that
// fails leaves it inactive, so the next activation tries again. Main thread only.
class SessionEscapeFallback : public std::enable_shared_from_this<SessionEscapeFallback> {
public:
    static std::shared_ptr<SessionEscapeFallback> create(std::shared_ptr<EscapeHotKeyRegistering> registrar);
    SessionEscapeFallback(const SessionEscapeFallback&) = delete;
    SessionEscapeFallback& operator=(const SessionEscapeFallback&) = delete;

    // What a press of the hot key does.
    std::function<void()> onEscape;

    bool isActive() const { return isActive_; }
    bool registrationDidFail() const { return registrationDidFail_; }
    void setActive(bool active);

private:
    explicit SessionEscapeFallback(std::shared_ptr<EscapeHotKeyRegistering> registrar);

    void activate();
    void deactivate();

    std::shared_ptr<EscapeHotKeyRegistering> registrar_;
    bool isActive_ = false;
    bool registrationDidFail_ = false;
    platform::runtime::ThreadChecker thread_;
};

}  // namespace quenly
