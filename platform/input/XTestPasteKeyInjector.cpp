#include "platform/input/XTestPasteKeyInjector.hpp"

#include "platform/input/X11ErrorHandler.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace platform::input {

XTestPasteKeyInjector::XTestPasteKeyInjector(const std::optional<std::string>& displayName) {
    X11ErrorHandler::install();
    display_ = XOpenDisplay(displayName ? displayName->c_str() : nullptr);
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    hasXTest_ = display_ != nullptr && XTestQueryExtension(display_, &eventBase, &errorBase, &major, &minor);
}

XTestPasteKeyInjector::~XTestPasteKeyInjector() {
    if (display_ != nullptr) {
        X11ErrorHandler::forget(display_);
        XCloseDisplay(display_);
    }
}

std::optional<XTestPasteKeyInjector::KeyCodes> XTestPasteKeyInjector::keyCodes() const {
    if (!hasXTest_) {
        return std::nullopt;
    }
    const KeyCodes codes{XKeysymToKeycode(display_, XK_Control_L), XKeysymToKeycode(display_, XK_Shift_L),
                         XKeysymToKeycode(display_, XK_v)};
    if (codes.control == 0 || codes.shift == 0 || codes.v == 0) {
        return std::nullopt;
    }
    return codes;
}

std::optional<PasteChord> XTestPasteKeyInjector::prepare(const std::vector<std::string>& focusedWindowClass) {
    if (!keyCodes()) {
        return std::nullopt;
    }
    return PasteChord{isTerminalWindowClass(focusedWindowClass)};
}

void XTestPasteKeyInjector::post(const PasteChord& chord) {
    const auto codes = keyCodes();
    if (!codes) {
        return;
    }
    auto key = [this](unsigned char code, bool down) { XTestFakeKeyEvent(display_, code, down ? True : False, CurrentTime); };
    key(codes->control, true);
    if (chord.withShift) key(codes->shift, true);
    key(codes->v, true);
    key(codes->v, false);
    if (chord.withShift) key(codes->shift, false);
    key(codes->control, false);
    XFlush(display_);
}

}  // namespace platform::input
