// gtest first: Xlib defines macros (None, Bool) that clash with its names; Xlib comes last.
#include <gtest/gtest.h>

#include "app/FrameClock.hpp"
#include "app/NotchOverlayController.hpp"
#include "app/ui/NotchOverlayView.hpp"
#include "app/ui/NotchPanel.hpp"
#include "platform/ui/QtPointerSource.hpp"
#include "platform/ui/QtScreenProvider.hpp"
#include "tests/app/DictationCoordinatorFakes.hpp"
#include "tests/app/OverlayFakes.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QScreen>
#include <QTest>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <memory>

using namespace quenly;
using namespace quenly::testing;

namespace {

// A plain window of another X client across the top of the screen, logging the button presses
// it gets; it also moves the pointer and clicks through XTest.
class WindowBeneath {
public:
    // Opens a second X connection, so this window belongs to a client other than the Qt
    // application; the unique_ptr closes that connection with XCloseDisplay when the object goes.
    explicit WindowBeneath(QRect area) : display_(XOpenDisplay(nullptr), &XCloseDisplay) {
        Display* d = display_.get();
        window_ = XCreateSimpleWindow(d, DefaultRootWindow(d), area.x(), area.y(), area.width(), area.height(), 0, 0,
                                      WhitePixel(d, DefaultScreen(d)));
        XSetWindowAttributes attributes{};
        // With override_redirect set, no window manager moves or decorates the window, so it stays
        // exactly on `area`.
        attributes.override_redirect = True;
        XChangeWindowAttributes(d, window_, CWOverrideRedirect, &attributes);
        // ButtonPressMask lets takePresses count clicks, and StructureNotifyMask lets the
        // constructor below wait for MapNotify.
        XSelectInput(d, window_, ButtonPressMask | StructureNotifyMask);
        XMapWindow(d, window_);
        XEvent event;
        // Blocks until the server reports the window mapped, because a click sent earlier would
        // find no window to land on.
        do XWindowEvent(d, window_, StructureNotifyMask, &event);
        while (event.type != MapNotify);
        // Flushes the requests and waits until the server has handled them, so the window is in
        // place when the constructor returns.
        XSync(d, False);
    }
    // Runs before the member display_ is destroyed, so the window is destroyed while its
    // connection is still open.
    ~WindowBeneath() { XDestroyWindow(display_.get(), window_); }

    // Drains, without blocking, every ButtonPress already queued for this window and returns the
    // count, which also clears it for the next call.
    int takePresses() {
        int presses = 0;
        XEvent event;
        while (XCheckWindowEvent(display_.get(), window_, ButtonPressMask, &event)) ++presses;
        return presses;
    }
    void movePointer(QPoint at) {
        // Screen -1 moves the pointer on whichever screen it is on now; the sync makes the move
        // take effect before the next request.
        XTestFakeMotionEvent(display_.get(), -1, at.x(), at.y(), CurrentTime);
        XSync(display_.get(), False);
    }
    void click(QPoint at) {
        movePointer(at);
        // Pressing then releasing button 1 at the pointer's spot makes one left click on whatever
        // window lies there.
        XTestFakeButtonEvent(display_.get(), 1, True, CurrentTime);
        XTestFakeButtonEvent(display_.get(), 1, False, CurrentTime);
        XSync(display_.get(), False);
    }

private:
    std::unique_ptr<Display, decltype(&XCloseDisplay)> display_;
    ::Window window_ = 0;
};

// Counts the presses that reach any widget of one window.
class PressCounter final : public QObject {
public:
    // An application-wide filter sees each event before its target does; the destructor removes it
    // so no filter outlives the counter.
    explicit PressCounter(QWidget& window) : window_(window) { qApp->installEventFilter(this); }
    ~PressCounter() override { qApp->removeEventFilter(this); }
    int presses = 0;

protected:
    bool eventFilter(QObject* target, QEvent* event) override {
        auto* widget = qobject_cast<QWidget*>(target);
        // Counts only presses on a widget whose top-level window is the tracked one, and returning
        // false still delivers the event.
        if (event->type() == QEvent::MouseButtonPress && widget && widget->window() == &window_) ++presses;
        return false;
    }

private:
    QWidget& window_;
};

class NotchOverlayX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        // "xcb" is Qt's X11 platform, which the real X windows and XTest clicks of these tests
        // depend on.
        ASSERT_EQ(QApplication::platformName(), "xcb") << "run the tests through scripts/with-test-servers";
        h.settings->setOverlayStyle(OverlayStyle::notch);
        auto owned = std::make_unique<NotchPanel>();
        // Keeps a raw pointer to the panel, because ownership moves into the controller through
        // OverlayServices.
        panel = owned.get();
        controller = std::make_unique<NotchOverlayController>(
            *h.coordinator, OverlayServices{h.executor, std::make_shared<platform::ui::QtScreenProvider>(),
                                            std::make_shared<platform::ui::QtPointerSource>(), [] { return false; },
                                            std::make_shared<FakeAnnouncer>(), std::make_shared<FakeHaptics>(),
                                            std::move(owned), {}});
        // The view is made only when the panel asks for content, and it reads the presentation of
        // the controller built just above.
        panel->setContentMaker([this]() -> QWidget* {
            return new NotchOverlayView(*h.coordinator, controller->presentation(), clock, [] { return false; },
                                        std::make_shared<FakeHaptics>());
        });
    }
    void advance(double seconds) {
        // Moves only the virtual clock, then lets Qt handle the repaints and moves this causes.
        h.executor.advance(seconds);
        QCoreApplication::processEvents();
    }
    // Where the click went, waiting for it with the event loop running: 1 beneath, -1 the overlay.
    int clickLandsOn(WindowBeneath& beneath, QPoint at) {
        // The counter lives only for this call, so its filter is gone once the result is known.
        PressCounter overlay(*panel);
        // Drops presses left over from earlier, so only this click is counted.
        beneath.takePresses();
        beneath.click(at);
        QElapsedTimer waited;
        waited.start();
        // Polls for up to five real seconds, handling events for up to 20 ms each pass; 0 means
        // neither window got the press.
        while (waited.elapsed() < 5000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            if (beneath.takePresses() > 0) return 1;
            if (overlay.presses > 0) return -1;
        }
        return 0;
    }

    // argc and argv are members declared before the QApplication, so they are built first and stay
    // valid for its whole life.
    int argc = 1;
    char name[14] = "app_x11_tests";
    char* argv[2] = {name, nullptr};
    // Declared before the harness, the view's clock and the controller, so it is built before them
    // and destroyed after them.
    QApplication application{argc, argv};
    CoordinatorHarness h;
    // The frame clock runs on the harness executor's virtual clock, so advance() drives the
    // overlay's animations.
    FrameClock clock{h.executor, h.executor.clock()};
    NotchPanel* panel = nullptr;
    std::unique_ptr<NotchOverlayController> controller;
};

}  // namespace

TEST_F(NotchOverlayX11Test, HangsFromTheTopAndTakesClicksOnlyWhileHoveredDuringARecording) {
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // The other client's window covers the top 300 rows of the screen, under where the panel
    // hangs.
    WindowBeneath beneath(QRect(screen.x(), screen.y(), screen.width(), 300));
    // Holding the preparation keeps the coordinator in the preparing phase, as the assertion
    // checks.
    h.engine->preparations.holds = true;
    h.coordinator->prepareModel();
    h.executor.runUntilIdle();
    ASSERT_EQ(h.coordinator->phase().kind(), DictationPhase::Kind::preparing);
    // One virtual second lets the panel open before it is checked for exposure.
    advance(1);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    // Centred on the top edge: the virtual notch (186 by 26, no top panel here) widened by 228
    // and deepened by 84.
    EXPECT_EQ(panel->geometry(), QRect(screen.center().x() + 1 - 207, screen.top(), 414, 110));
    // The probe point is 12 rows down the middle of the top edge, inside the 26-row notch.
    const QPoint bubble(screen.center().x() + 1, screen.top() + 12);

    // Preparing, the bubble lets the click through to the window beneath.
    EXPECT_EQ(clickLandsOn(beneath, bubble), 1);

    // Releasing the held preparation lets the model finish before the recording starts.
    h.engine->preparations.release();
    h.executor.runUntilIdle();
    h.startRecording();
    ASSERT_EQ(h.coordinator->phase(), DictationPhase::recording());
    advance(1);
    // The pointer rests on the bubble, and 0.3 virtual seconds pass before the hover is asserted.
    beneath.movePointer(bubble);
    advance(0.3);
    ASSERT_TRUE(controller->presentation().isHovered.value());
    // While hovered during a recording, the overlay takes the click instead of the window beneath.
    EXPECT_EQ(clickLandsOn(beneath, bubble), -1);
}
