#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform::input {

// The paste shortcut to type into the focused window: Ctrl+V, or
// Ctrl+Shift+V for terminal emulators, which keep Ctrl+V for the shell.
struct PasteChord {
    bool withShift = false;

    bool operator==(const PasteChord&) const = default;
};

// Whether a window of this WM_CLASS (instance, class) is a terminal emulator.
bool isTerminalWindowClass(const std::vector<std::string>& windowClass);

// Synthetic paste key presses.
class PasteKeyInjector {
public:
    virtual ~PasteKeyInjector() = default;

    // The chord for a focused window of this class, or nothing when synthetic
    // keys cannot be typed (no display, no XTEST, no key code for a key).
    virtual std::optional<PasteChord> prepare(const std::vector<std::string>& focusedWindowClass) = 0;
    // Types the chord: modifiers down, V down, V up, modifiers up.
    virtual void post(const PasteChord& chord) = 0;
};

}  // namespace platform::input
