// gtest first: Xlib defines macros (None, Bool) that clash with its names.
#include <gtest/gtest.h>

#include "platform/ui/TaskbarPresence.hpp"

#include <QApplication>
#include <QTest>
#include <QWidget>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <memory>
#include <set>
#include <string>

using platform::ui::TaskbarPresence;

namespace {

// The window's _NET_WM_STATE entries by name, read on a connection of the test's own.
std::set<std::string> statesOf(WId window) {
    // A connection of the test's own, so the read sees what the X server holds rather than Qt's
    // state; the deleter closes it on every return.
    std::unique_ptr<Display, decltype(&XCloseDisplay)> display(XOpenDisplay(nullptr), &XCloseDisplay);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    std::set<std::string> names;
    // Reads up to 64 items of the atom-list property without deleting it; for format 32 Xlib
    // returns each item as a long, hence the long* indexing below.
    XGetWindowProperty(display.get(), static_cast<Window>(window), XInternAtom(display.get(), "_NET_WM_STATE", False), 0,
                       64, False, XA_ATOM, &type, &format, &count, &remaining, &data);
    // When the property is absent, data stays null and the set comes back empty.
    for (unsigned long index = 0; data && index < count; ++index) {
        char* name = XGetAtomName(display.get(), static_cast<Atom>(reinterpret_cast<long*>(data)[index]));
        names.insert(name);
        XFree(name);
    }
    if (data) XFree(data);
    return names;
}

}  // namespace

TEST(TaskbarPresenceTest, AHiddenWindowCarriesTheSkipStatesItIsMappedWith) {
    int argc = 1;
    char name[] = "platform_ui_tests";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    // Reading _NET_WM_STATE needs an X server, so any other Qt platform stops the test here.
    ASSERT_EQ(QApplication::platformName(), "xcb") << "run the tests through scripts/with-test-servers";

    QWidget window;
    window.resize(200, 100);
    // Set before show(), so the skip states must already be on the unmapped window.
    TaskbarPresence::set(window, false);
    EXPECT_TRUE(statesOf(window.winId()).contains("_NET_WM_STATE_SKIP_TASKBAR"));
    EXPECT_TRUE(statesOf(window.winId()).contains("_NET_WM_STATE_SKIP_PAGER"));

    window.show();
    // Waits for the map, so the next check sees the states that survived mapping.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(statesOf(window.winId()).contains("_NET_WM_STATE_SKIP_TASKBAR"));

    window.hide();
    // The window is hidden again first, so removing the states is checked on an unmapped window.
    TaskbarPresence::set(window, true);
    EXPECT_FALSE(statesOf(window.winId()).contains("_NET_WM_STATE_SKIP_TASKBAR"));
    EXPECT_FALSE(statesOf(window.winId()).contains("_NET_WM_STATE_SKIP_PAGER"));
}
