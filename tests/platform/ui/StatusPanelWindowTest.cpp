// gtest first: Xlib defines macros (None, Bool) that clash with its names.
#include <gtest/gtest.h>

#include "platform/ui/StatusPanelWindow.hpp"

#include <QApplication>
#include <QTest>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

using platform::ui::StatusPanelWindow;

namespace {

// A property's 32-bit values, read on a connection of the test's own.
std::vector<long> propertyOf(WId window, const char* name, Atom type) {
    // Reads up to 64 items of the named property with the requested type. If the property is
    // missing or has another type, the returned list is empty.
    std::unique_ptr<Display, decltype(&XCloseDisplay)> display(XOpenDisplay(nullptr), &XCloseDisplay);
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(display.get(), static_cast<Window>(window), XInternAtom(display.get(), name, False), 0, 64,
                       False, type, &actual, &format, &count, &remaining, &data);
    std::vector<long> values;
    // Xlib hands 32-bit values out as longs, sign-extended.
    for (unsigned long index = 0; data && index < count; ++index) {
        // The mask keeps the low 32 bits, so a stored 0xFFFFFFFF reads back as that value and not
        // as -1.
        values.push_back(reinterpret_cast<long*>(data)[index] & 0xFFFFFFFFL);
    }
    if (data) XFree(data);
    return values;
}

std::set<std::string> statesOf(WId window) {
    // Turns each atom in _NET_WM_STATE back into its name on a second connection; atom ids are
    // shared across the server, so ids read on another connection resolve here.
    std::unique_ptr<Display, decltype(&XCloseDisplay)> display(XOpenDisplay(nullptr), &XCloseDisplay);
    std::set<std::string> names;
    for (const long state : propertyOf(window, "_NET_WM_STATE", XA_ATOM)) {
        char* name = XGetAtomName(display.get(), static_cast<Atom>(state));
        names.insert(name);
        XFree(name);
    }
    return names;
}

}  // namespace

TEST(StatusPanelWindowTest, ThePanelIsOnEveryDesktopAndOutOfTaskbarAndPager) {
    int argc = 1;
    char name[] = "platform_ui_tests";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    ASSERT_EQ(QApplication::platformName(), "xcb") << "run the tests through scripts/with-test-servers";

    StatusPanelWindow window(new QWidget, 14);
    // The frame is given as an origin and a size.
    window.setFrame({{100, 300}, {320, 200}});
    window.orderFrontAndActivate();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Under the EWMH convention, 0xFFFFFFFF as _NET_WM_DESKTOP places the window on all desktops.
    EXPECT_EQ(propertyOf(window.winId(), "_NET_WM_DESKTOP", XA_CARDINAL), std::vector<long>{0xFFFFFFFF});
    const auto states = statesOf(window.winId());
    // Sticky keeps the window on every desktop, the two skip states keep it out of the taskbar and
    // pager, and above keeps it over normal windows.
    for (const char* state : {"_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER",
                              "_NET_WM_STATE_ABOVE"}) {
        EXPECT_TRUE(states.contains(state)) << state;
    }
}
