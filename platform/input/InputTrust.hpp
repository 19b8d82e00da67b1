#pragma once

struct _XDisplay;

namespace platform::input {

// Whether the application may watch and synthesise keys: the X server offers XTEST and
// XInput 2.2 or later (raw key events that arrive during grabs).
class InputTrust {
public:
    // Asks the server of $DISPLAY over a short connection of its own; false without a display.
    static bool isTrusted();
    // Asks over a connection the caller already has, on the thread that uses it. Announces
    // XInput 2.2 as the client's version, which the key tap relies on.
    static bool isTrusted(_XDisplay* display);
};

}  // namespace platform::input
