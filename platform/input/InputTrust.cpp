#include "platform/input/InputTrust.hpp"

#include "platform/input/X11Connection.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

namespace platform::input {

bool InputTrust::isTrusted() {
    const auto connection = X11Connection::open();
    return connection && isTrusted(connection->display());
}

bool InputTrust::isTrusted(Display* display) {
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor)) return false;
    int opcode = 0;
    if (!XQueryExtension(display, "XInputExtension", &opcode, &eventBase, &errorBase)) return false;
    int inputMajor = 2, inputMinor = 2;
    if (XIQueryVersion(display, &inputMajor, &inputMinor) != Success) return false;
    return inputMajor > 2 || (inputMajor == 2 && inputMinor >= 2);
}

}  // namespace platform::input
