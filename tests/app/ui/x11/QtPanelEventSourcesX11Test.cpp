/*
 * Sends real pointer clicks to the X display through XTest and checks that QtPanelEventSources
 * reports a global press, in desktop coordinates, from the running Qt event loop. It also checks
 * that nothing more arrives once the watch is cancelled.
 */
#include <gtest/gtest.h>

#include "platform/ui/DesktopCoordinates.hpp"
#include "platform/ui/QtPanelEventSources.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstdlib>
#include <vector>

using platform::ui::Point;

namespace {

// Moves the pointer to (x, y), with -1 meaning the current screen, then presses and releases
// button 1. XSync returns only after the server has handled all three requests.
void leftClick(Display* display, int x, int y) {
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
}

// Runs the event loop for up to two seconds of real time until `condition` holds.
template <typename Condition>
bool eventually(Condition condition) {
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < 2000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return condition();
}

}  // namespace

TEST(QtPanelEventSourcesX11Test, PressesAnywhereReachTheMainThreadUntilTheWatchEnds) {
    int argc = 1;
    char name[] = "app_ui_x11_tests";
    char* argv[] = {name, nullptr};
    QGuiApplication application(argc, argv);
    Display* display = XOpenDisplay(std::getenv("DISPLAY"));
    ASSERT_NE(display, nullptr) << "run the tests through scripts/with-test-servers";

    platform::ui::QtPanelEventSources sources;
    std::vector<Point> presses;
    auto watch = sources.monitorGlobalPresses([&](Point at) { presses.push_back(at); });
    leftClick(display, 40, 50);
    ASSERT_TRUE(eventually([&] { return !presses.empty(); }));
    EXPECT_EQ(presses.front(), platform::ui::DesktopCoordinates::fromQt(QPoint(40, 50)));

    // After cancelling, the loop runs a further 200 ms so that a stray press has time to arrive,
    // and the count must stay at one.
    watch.cancel();
    leftClick(display, 80, 90);
    XSync(display, False);
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 200) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(presses.size(), 1u);
    XCloseDisplay(display);
}
