/*
 * Registers and unregisters the Escape hot key through the registrar as setActive asks, keeping
 * isActive_ and registrationDidFail_ in step with the last attempt. create is the only way to
 * build one, since the hot-key callback captures weak_from_this, which needs a shared_ptr owner.
 */
#include "app/SessionEscapeFallback.hpp"

#include <utility>

namespace quenly {

std::shared_ptr<SessionEscapeFallback> SessionEscapeFallback::create(
    std::shared_ptr<EscapeHotKeyRegistering> registrar) {
    return std::shared_ptr<SessionEscapeFallback>(new SessionEscapeFallback(std::move(registrar)));
}

SessionEscapeFallback::SessionEscapeFallback(std::shared_ptr<EscapeHotKeyRegistering> registrar)
    : registrar_(std::move(registrar)) {}

void SessionEscapeFallback::setActive(bool active) {
    thread_.check();
    if (active) {
        activate();
    } else {
        deactivate();
    }
}

void SessionEscapeFallback::activate() {
    if (isActive_) return;
    // A press that comes after the fallback is gone does nothing.
    const bool registered = registrar_->registerHotKey([weak = weak_from_this()] {
        const auto self = weak.lock();
        if (self && self->onEscape) self->onEscape();
    });
    // A failed attempt is recorded and leaves it inactive; deactivating clears the failure.
    registrationDidFail_ = !registered;
    isActive_ = registered;
}

void SessionEscapeFallback::deactivate() {
    registrationDidFail_ = false;
    if (!isActive_) return;
    registrar_->unregisterHotKey();
    isActive_ = false;
}

}  // namespace quenly
