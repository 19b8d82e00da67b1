#include "platform/input/KeyboardState.hpp"

#include "platform/input/KeyCodeMap.hpp"
#include "platform/input/X11Connection.hpp"

#include <X11/Xlib.h>

namespace platform::input {
bool KeyboardState::press(std::uint16_t keyCode) {
    if (keyCode >= held_.size()) return false;
    const bool wasDown = held_[keyCode];
    held_[keyCode] = true;
    updateFlags();
    return wasDown;
}

void KeyboardState::release(std::uint16_t keyCode) {
    if (keyCode >= held_.size()) return;
    held_[keyCode] = false;
    updateFlags();
}

void KeyboardState::updateFlags() {
    flags_ = 0;
    for (const auto keyCode : KeyCodeMap::modifierKeyCodes())
        if (held_[keyCode]) flags_ |= KeyCodeMap::modifierFlags(keyCode);
}

KeyboardState KeyboardState::current() {
    KeyboardState state;
    const auto connection = X11Connection::open();
    if (!connection) return state;
    char keys[32] = {};
    XQueryKeymap(connection->display(), keys);
    for (unsigned xKeyCode = 0; xKeyCode < 256; ++xKeyCode)
        if (keys[xKeyCode / 8] & (1 << (xKeyCode % 8))) state.press(KeyCodeMap::keyCode(xKeyCode));
    return state;
}

}  // namespace platform::input
