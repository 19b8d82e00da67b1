// gtest first: Xlib defines macros (None, Bool) that clash with its names.
#include <gtest/gtest.h>

#include "platform/ui/DesktopCoordinates.hpp"
#include "platform/ui/OverlayWindow.hpp"
#include "platform/ui/QtPointerSource.hpp"
#include "platform/ui/QtScreenProvider.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QScreen>
#include <QTest>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>

#include <memory>

using platform::ui::DesktopCoordinates;
using platform::ui::OverlayWindow;

namespace {

// Counts the presses Qt delivers to the overlay itself, so a test can tell whether a click reached
// it.
class RecordingOverlayWindow final : public OverlayWindow {
public:
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

// A plain window of another X client below the overlay, logging the button presses it gets.
class WindowBeneath {
public:
    // Uses its own X connection, so its events stay apart from Qt's, and override_redirect keeps a
    // window manager from moving it. The loop blocks until MapNotify arrives, because X refuses
    // input focus for a window that is not yet viewable. The focus set here lets the tests check
    // later that the overlay never took it.
    explicit WindowBeneath(QRect area) : display_(XOpenDisplay(nullptr), &XCloseDisplay) {
        Display* d = display_.get();
        window_ = XCreateSimpleWindow(d, DefaultRootWindow(d), area.x(), area.y(), area.width(), area.height(), 0, 0,
                                      WhitePixel(d, DefaultScreen(d)));
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        XChangeWindowAttributes(d, window_, CWOverrideRedirect, &attributes);
        // ButtonPressMask lets takePresses count clicks; StructureNotifyMask is needed for the
        // MapNotify wait below.
        XSelectInput(d, window_, ButtonPressMask | StructureNotifyMask);
        XMapWindow(d, window_);
        XEvent event;
        do XWindowEvent(d, window_, StructureNotifyMask, &event);
        while (event.type != MapNotify);
        XSetInputFocus(d, window_, RevertToParent, CurrentTime);
        XSync(d, False);
    }
    // The window is destroyed in the body, before the member's deleter closes its connection.
    ~WindowBeneath() { XDestroyWindow(display_.get(), window_); }

    Display* display() const { return display_.get(); }
    ::Window id() const { return window_; }

    // Drains every queued ButtonPress for this window without blocking and returns how many there
    // were, so each call also discards presses counted earlier.
    int takePresses() {
        int presses = 0;
        XEvent event;
        while (XCheckWindowEvent(display_.get(), window_, ButtonPressMask, &event)) ++presses;
        return presses;
    }
    ::Window focus() const {
        ::Window focused = 0;
        int revert = 0;
        XGetInputFocus(display_.get(), &focused, &revert);
        return focused;
    }
    // A real click through XTest at a root position.
    void click(QPoint at) {
        // A screen number of -1 moves the pointer on the current screen. Button 1 is then pressed
        // and released, and XSync makes sure the server has the fake events before the caller
        // starts waiting.
        XTestFakeMotionEvent(display_.get(), -1, at.x(), at.y(), CurrentTime);
        XTestFakeButtonEvent(display_.get(), 1, True, CurrentTime);
        XTestFakeButtonEvent(display_.get(), 1, False, CurrentTime);
        XSync(display_.get(), False);
    }

private:
    std::unique_ptr<Display, decltype(&XCloseDisplay)> display_;
    ::Window window_ = 0;
};

class OverlayWindowTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(QApplication::platformName(), "xcb") << "run the tests through scripts/with-test-servers"; }

    // Where the click went, waiting for it with the event loop running; -1 for the overlay.
    int clickLandsOn(WindowBeneath& beneath, RecordingOverlayWindow& overlay, QPoint at) {
        // Both counters are cleared first, so only this click is counted. Each round checks the
        // window beneath before the overlay, and 0 means neither had the click within five
        // seconds.
        overlay.presses = 0;
        beneath.takePresses();
        beneath.click(at);
        QElapsedTimer waited;
        waited.start();
        int below = 0;
        while (waited.elapsed() < 5000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            below += beneath.takePresses();
            if (below > 0) return 1;
            if (overlay.presses > 0) return -1;
        }
        return 0;
    }

    int argc = 1;
    char name[18] = "platform_ui_tests";
    char* argv[2] = {name, nullptr};
    // Each test builds its own QApplication from the members above, which are declared first
    // because it keeps a reference to argc.
    QApplication application{argc, argv};
};

// The same pill as the overlay content elsewhere: inset 8 pixels in the 218×60 frame, with radius
// 14.
QPainterPath pillGlass() {
    QPainterPath path;
    path.addRoundedRect(QRectF(8, 8, 202, 44), 14, 14);
    return path;
}

}  // namespace

TEST_F(OverlayWindowTest, ClicksPassThroughWhileItIgnoresTheMouseAndNeverTakeTheFocus) {
    // The window beneath spans the overlay's frame at (150, 150), so a click at (250, 180) falls
    // on both.
    WindowBeneath beneath(QRect(100, 100, 500, 300));
    const ::Window focused = beneath.focus();
    // The window beneath must hold the focus at the start; the check at the end then shows the
    // overlay never took it.
    ASSERT_EQ(focused, beneath.id());

    RecordingOverlayWindow overlay;
    overlay.setFrame(DesktopCoordinates::fromQt(QRect(150, 150, 218, 60)));
    overlay.orderFront();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&overlay));
    EXPECT_EQ(overlay.geometry(), QRect(150, 150, 218, 60));
    EXPECT_TRUE(overlay.ignoresMouseEvents());

    // The same point reaches the window beneath while the overlay ignores the mouse, reaches the
    // overlay once it accepts the mouse, and reaches the window beneath again after ignoring is
    // restored.
    EXPECT_EQ(clickLandsOn(beneath, overlay, QPoint(250, 180)), 1);
    overlay.setIgnoresMouseEvents(false);
    EXPECT_EQ(clickLandsOn(beneath, overlay, QPoint(250, 180)), -1);
    overlay.setIgnoresMouseEvents(true);
    EXPECT_EQ(clickLandsOn(beneath, overlay, QPoint(250, 180)), 1);
    EXPECT_EQ(beneath.focus(), focused);
    EXPECT_TRUE(overlay.isVisible());
}

TEST_F(OverlayWindowTest, InputShapeIsEmptyOnlyWhileIgnoring) {
    RecordingOverlayWindow overlay;
    overlay.setFrame(DesktopCoordinates::fromQt(QRect(40, 40, 218, 60)));
    overlay.orderFront();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&overlay));
    std::unique_ptr<Display, decltype(&XCloseDisplay)> display(XOpenDisplay(nullptr), &XCloseDisplay);
    // Counts the rectangles in the window's input shape as the server reports them. Zero
    // rectangles means no point of the window takes input, which is how clicks pass through it.
    const auto inputRectangles = [&] {
        int count = 0, ordering = 0;
        XRectangle* rectangles =
            XShapeGetRectangles(display.get(), static_cast<::Window>(overlay.winId()), ShapeInput, &count, &ordering);
        if (rectangles) XFree(rectangles);
        return count;
    };
    EXPECT_EQ(inputRectangles(), 0);
    overlay.setIgnoresMouseEvents(false);
    // Accepting the mouse gives one rectangle, the whole window.
    EXPECT_EQ(inputRectangles(), 1);
    // Shown again, the window keeps its shape.
    overlay.orderOut();
    overlay.setIgnoresMouseEvents(true);
    overlay.orderFront();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&overlay));
    EXPECT_EQ(inputRectangles(), 0);
}

TEST_F(OverlayWindowTest, WithoutACompositorTheWindowIsCutToItsOpaqueShape) {
    RecordingOverlayWindow overlay;
    overlay.setFrame(DesktopCoordinates::fromQt(QRect(40, 200, 218, 60)));
    overlay.setOpaqueShape(pillGlass());
    overlay.orderFront();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&overlay));
    std::unique_ptr<Display, decltype(&XCloseDisplay)> display(XOpenDisplay(nullptr), &XCloseDisplay);
    const auto window = static_cast<::Window>(overlay.winId());
    Bool boundingShaped = False, clipShaped = False;
    int x = 0, y = 0, cx = 0, cy = 0;
    unsigned width = 0, height = 0, cw = 0, ch = 0;
    // Reports whether a bounding shape is set and gives its extents in window coordinates. The
    // extents equal the path's bounding rectangle, because the pill's straight edges reach all
    // four sides of it.
    ASSERT_TRUE(XShapeQueryExtents(display.get(), window, &boundingShaped, &x, &y, &width, &height, &clipShaped, &cx,
                                   &cy, &cw, &ch));
    EXPECT_TRUE(boundingShaped);
    EXPECT_EQ(QRect(x, y, int(width), int(height)), QRect(8, 8, 202, 44));
    int count = 0, ordering = 0;
    XRectangle* rectangles = XShapeGetRectangles(display.get(), window, ShapeBounding, &count, &ordering);
    // Tests a window-relative pixel against the union of the bounding shape's rectangles.
    const auto inside = [&](int px, int py) {
        for (int index = 0; index < count; ++index) {
            const XRectangle& r = rectangles[index];
            if (px >= r.x && px < r.x + r.width && py >= r.y && py < r.y + r.height) return true;
        }
        return false;
    };
    // The tested points are the middle of the top edge, a point on the left edge, and one on the
    // right edge just above where the bottom-right corner starts to curve (the bottom row is 51,
    // minus radius 14).
    EXPECT_TRUE(inside(109, 8));
    EXPECT_TRUE(inside(8, 30));
    EXPECT_TRUE(inside(209, 51 - 14));
    // The rounded corners are cut away.
    EXPECT_FALSE(inside(8, 8));
    EXPECT_FALSE(inside(209, 51));
    if (rectangles) XFree(rectangles);
}

// Desktop coordinates run upward from the bottom of the primary screen, so the main screen's frame
// starts at y 0, and Qt's top row (y 0) reads as height − 1.
TEST_F(OverlayWindowTest, ScreensAndPointerInUpwardCoordinates) {
    const QRect primary = QGuiApplication::primaryScreen()->geometry();
    const platform::ui::QtScreenProvider screens;
    ASSERT_TRUE(screens.mainScreen());
    EXPECT_EQ(screens.mainScreen()->frame,
              (platform::ui::Rect{{double(primary.x()), 0}, {double(primary.width()), double(primary.height())}}));
    ASSERT_EQ(screens.screens().size(), std::size_t(QGuiApplication::screens().size()));
    // The short wait lets the pointer move reach the server before the pointer is read.
    QCursor::setPos(30, 0);
    QTest::qWait(50);
    const auto pointer = platform::ui::QtPointerSource().location();
    EXPECT_EQ(pointer.x, 30);
    // The top row of pixels lies inside the screen.
    EXPECT_EQ(pointer.y, primary.height() - 1);
    EXPECT_TRUE(screens.mainScreen()->frame.contains(pointer));
    // Converting to desktop coordinates and back gives the same rectangle.
    EXPECT_EQ(DesktopCoordinates::toQt(DesktopCoordinates::fromQt(QRect(5, 7, 218, 60))), QRect(5, 7, 218, 60));
}
