#pragma once

// gtest first: Xlib defines macros (None, Bool) that clash with its names.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

namespace platform::input::testing {

using DisplayHandle = std::unique_ptr<Display, decltype(&XCloseDisplay)>;

// A plain Xlib connection of the test itself; fails the test when there is no display.
inline DisplayHandle openTestDisplay() {
    const char* name = std::getenv("DISPLAY");
    EXPECT_NE(name, nullptr) << "DISPLAY is not set: run the tests through scripts/with-test-servers";
    DisplayHandle display(name ? XOpenDisplay(name) : nullptr, &XCloseDisplay);
    EXPECT_TRUE(display) << "cannot open the display";
    return display;
}

// Polls `condition` for up to two seconds of real time: other threads and the X server are real.
inline bool eventually(const std::function<bool()>& condition) {
    for (int attempt = 0; attempt < 400; ++attempt) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

}  // namespace platform::input::testing

#include <X11/extensions/XTest.h>

#include <optional>
#include <vector>

namespace platform::input::testing {

// X key codes of the test server's evdev keymap.
namespace XKey {
inline constexpr unsigned escape = 9, c = 54, v = 55, j = 44, k = 45, z = 52, q = 24;
inline constexpr unsigned leftShift = 50, leftControl = 37, rightControl = 105, leftAlt = 64;
inline constexpr unsigned leftSuper = 133, rightSuper = 134, left = 113, unmapped = 200;
}  // namespace XKey

// Presses keys through XTest on a connection of its own.
class XTestKeyboard {
public:
    XTestKeyboard() : display_(openTestDisplay()) {}
    void press(unsigned xKeyCode) { send(xKeyCode, true); }
    void release(unsigned xKeyCode) { send(xKeyCode, false); }
    void tap(unsigned xKeyCode) {
        press(xKeyCode);
        release(xKeyCode);
    }
    // Presses the keys in order and releases them in reverse.
    void chord(std::initializer_list<unsigned> keys) {
        for (const auto key : keys) press(key);
        for (auto it = std::rbegin(keys); it != std::rend(keys); ++it) release(*it);
    }
    Display* display() const { return display_.get(); }

private:
    void send(unsigned xKeyCode, bool down) {
        XTestFakeKeyEvent(display_.get(), xKeyCode, down ? True : False, CurrentTime);
        XSync(display_.get(), False);
    }
    DisplayHandle display_;
};

// A second client's window that holds the input focus and records the key presses it gets.
class FocusedWindow {
public:
    struct Press {
        unsigned xKeyCode;
        unsigned state;
        bool operator==(const Press&) const = default;
    };

    FocusedWindow() : display_(openTestDisplay()) {
        Display* d = display_.get();
        window_ = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 50, 50, 0, 0, 0);
        XSelectInput(d, window_, KeyPressMask | StructureNotifyMask);
        XMapWindow(d, window_);
        XEvent event;
        do XNextEvent(d, &event);
        while (event.type != MapNotify);
        XSetInputFocus(d, window_, RevertToParent, CurrentTime);
        XSync(d, False);
    }
    ~FocusedWindow() { XDestroyWindow(display_.get(), window_); }

    // The presses that arrived before the sentinel key's press, which the caller sends after
    // the keys under test; an empty result when the sentinel never came.
    std::optional<std::vector<Press>> pressesBefore(unsigned sentinel) {
        std::vector<Press> presses;
        for (int attempt = 0; attempt < 400; ++attempt) {
            while (XPending(display_.get()) > 0) {
                XEvent event;
                XNextEvent(display_.get(), &event);
                if (event.type != KeyPress) continue;
                if (event.xkey.keycode == sentinel) return presses;
                presses.push_back({event.xkey.keycode, event.xkey.state & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask)});
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return std::nullopt;
    }

private:
    DisplayHandle display_;
    Window window_ = 0;
};

}  // namespace platform::input::testing
