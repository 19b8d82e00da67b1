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
