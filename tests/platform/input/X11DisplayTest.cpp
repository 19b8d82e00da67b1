// Proves the test display: a synthetic XTest key press reaches a focused window.
// gtest first: Xlib defines macros (None, Bool) that clash with its names.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstdlib>
#include <memory>
#include <poll.h>

namespace {

using DisplayHandle = std::unique_ptr<Display, decltype(&XCloseDisplay)>;

// Waits (bounded) for the next event of `type` on the connection.
bool waitForEvent(Display* display, int type, XEvent& event) {
    for (int attempt = 0; attempt < 500; ++attempt) {
        while (XPending(display) > 0) {
            XNextEvent(display, &event);
            if (event.type == type) return true;
        }
        pollfd descriptor{ConnectionNumber(display), POLLIN, 0};
        poll(&descriptor, 1, 10);
    }
    return false;
}

}  // namespace

TEST(X11DisplayTest, XTestKeyPressReachesTheFocusedWindow) {
    const char* name = std::getenv("DISPLAY");
    ASSERT_NE(name, nullptr) << "DISPLAY is not set: run the tests through scripts/with-test-servers";
    DisplayHandle display(XOpenDisplay(name), &XCloseDisplay);
    ASSERT_TRUE(display) << "cannot open display " << name;

    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    ASSERT_TRUE(XTestQueryExtension(display.get(), &eventBase, &errorBase, &major, &minor));

    const Window window = XCreateSimpleWindow(display.get(), DefaultRootWindow(display.get()), 0, 0, 100, 100, 0, 0, 0);
    XSelectInput(display.get(), window, KeyPressMask | StructureNotifyMask);
    XMapWindow(display.get(), window);
    XEvent event{};
    ASSERT_TRUE(waitForEvent(display.get(), MapNotify, event));
    XSetInputFocus(display.get(), window, RevertToParent, CurrentTime);

    const KeyCode code = XKeysymToKeycode(display.get(), XK_a);
    ASSERT_NE(code, 0);
    XTestFakeKeyEvent(display.get(), code, True, CurrentTime);
    XTestFakeKeyEvent(display.get(), code, False, CurrentTime);
    XFlush(display.get());

    ASSERT_TRUE(waitForEvent(display.get(), KeyPress, event));
    EXPECT_EQ(event.xkey.keycode, code);
    EXPECT_EQ(event.xkey.window, window);
    XDestroyWindow(display.get(), window);
}
