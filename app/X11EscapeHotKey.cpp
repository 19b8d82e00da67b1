/*
 * Holds a grab of Escape without modifiers through the shared keyboard tap; a grab the tap does
 * not report as held is cancelled, and registration fails.
 */
#include "app/X11EscapeHotKey.hpp"

#include "platform/input/X11KeyboardTap.hpp"

namespace quenly {

namespace {

// Escape (key code 53) with no modifier.
constexpr platform::input::KeyChord escape{53, 0};

}  // namespace

bool X11EscapeHotKey::registerHotKey(std::function<void()> action) {
    thread_.check();
    // Drops any earlier grab first, so registering again replaces the old action instead of
    // stacking a second grab.
    unregisterHotKey();
    hold_ = tap_.holdGrab(escape, std::move(action));
    if (tap_.isGrabbed(escape)) return true;
    unregisterHotKey();
    return false;
}

void X11EscapeHotKey::unregisterHotKey() {
    thread_.check();
    hold_.cancel();
}

}  // namespace quenly
