// gtest first: Xlib defines macros (None, Bool) that clash with its names.
#include <gtest/gtest.h>

#include "platform/ui/Compositor.hpp"
#include "platform/ui/DesktopCoordinates.hpp"
#include "platform/ui/OverlayWindow.hpp"
#include "tests/support/ChildProcess.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QTest>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include "tests/support/ScreenQueries.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

using platform::ui::Compositor;
using platform::ui::DesktopCoordinates;
using platform::ui::OverlayWindow;

namespace {

// Runs the event loop until `done` holds or five seconds pass.
bool eventually(const std::function<bool()>& done) {
    // Runs the event loop in slices of up to 20 ms, so signals and X events the condition depends
    // on can arrive while it waits.
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Tests the condition once more instead of just reporting the timeout, so a change that lands
    // during the last slice still counts as success.
    return done();
}

// A grey rounded rectangle with transparent corners, the shape of what it draws.
class RoundedContent final : public QWidget {
public:
    static QPainterPath shape() {
        QPainterPath path;
        // The pill is inset 8 pixels on every side of the 218×60 frame the tests use (8 + 202 + 8,
        // 8 + 44 + 8); with radius 14, the point (9, 9) lies 18.4 from the corner's centre at (22,
        // 22), outside the curve.
        path.addRoundedRect(QRectF(8, 8, 202, 44), 14, 14);
        return path;
    }

protected:
    // Only the path is filled, with antialiasing on the curves; every pixel outside it is left
    // unpainted.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(shape(), QColor(120, 120, 120));
    }
};

// A plain white window of another client, and what the screen shows.
class Desktop {
public:
    // Opens its own X connection, so this window belongs to another client than the Qt
    // application. override_redirect keeps a window manager from placing or decorating it, so it
    // covers 600×400 from the root origin, under the overlay's frame at (100, 100). XSync waits
    // until the server has created and mapped it before any pixel is read.
    Desktop() : display_(XOpenDisplay(nullptr), &XCloseDisplay) {
        Display* d = display_.get();
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.background_pixel = WhitePixel(d, DefaultScreen(d));
        window_ = XCreateWindow(d, DefaultRootWindow(d), 0, 0, 600, 400, 0, CopyFromParent, InputOutput,
                                CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
        XMapWindow(d, window_);
        XSync(d, False);
    }
    // The window is destroyed in the body, before the member's deleter closes the connection it
    // was made on.
    ~Desktop() { XDestroyWindow(display_.get(), window_); }

    // The screen's pixel at a root position, as composited.
    QColor pixel(QPoint at) const { return testsupport::rootPixel(display_.get(), at); }
    bool isShaped(::Window window) const { return testsupport::isShaped(display_.get(), window); }

private:
    // XCloseDisplay closes the connection when the Desktop is destroyed.
    std::unique_ptr<Display, decltype(&XCloseDisplay)> display_;
    ::Window window_ = 0;
};

class CompositorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Fails early unless Qt runs on the X11 platform plugin, since these tests read X shapes
        // and root pixels through Xlib.
        ASSERT_EQ(QApplication::platformName(), "xcb") << "run the tests through scripts/with-test-servers";
    }
    void startCompositor() {
        // xcompmgr runs as a child process held in the optional; the wait lets the event loop
        // deliver the change until Compositor reports a composite manager.
        compositor.emplace(std::vector<std::string>{"xcompmgr"});
        ASSERT_TRUE(eventually([] { return Compositor::isActive(); })) << "xcompmgr did not start";
    }
    void stopCompositor() {
        // Resetting the optional ends the child through its destructor; the wait then gives
        // Compositor time to notice that it is gone.
        compositor.reset();
        ASSERT_TRUE(eventually([] { return !Compositor::isActive(); }));
    }

    int argc = 1;
    // Sized for the 17 letters of the name plus the terminating zero. QApplication keeps a
    // reference to argc, so these members are declared before it and outlive it.
    char name[18] = "platform_ui_tests";
    char* argv[2] = {name, nullptr};
    QApplication application{argc, argv};
    // Empty until startCompositor. Declared after application, so it is destroyed first, and any
    // compositor still running stops before Qt shuts down.
    std::optional<testsupport::ChildProcess> compositor;
};

}  // namespace

TEST_F(CompositorTest, HearsTheCompositorComeAndGo) {
    // The test needs a display with no composite manager so that it can watch one arrive.
    ASSERT_FALSE(Compositor::isActive()) << "a compositor already runs on the test display";
    EXPECT_TRUE(Compositor::shared().onX11());
    EXPECT_TRUE(Compositor::shared().drawsOpaque());
    std::vector<bool> heard;
    // Each change in activity is pushed into heard for as long as the subscription object is held.
    auto subscription = Compositor::shared().active().subscribe([&heard](bool active) { heard.push_back(active); });
    startCompositor();
    EXPECT_FALSE(Compositor::shared().drawsOpaque());
    stopCompositor();
    // One notification per change, in order: on when xcompmgr started, off when it stopped.
    EXPECT_EQ(heard, (std::vector<bool>{true, false}));
    // Nothing more arrives while nothing changes.
    QTest::qWait(200);
    EXPECT_EQ(heard.size(), 2u);
}

TEST_F(CompositorTest, AnOverlaySwitchesBetweenItsCutOpaqueFormAndItsTranslucentOne) {
    Desktop desktop;
    OverlayWindow overlay;
    overlay.setContent(new RoundedContent);
    overlay.setFrame(DesktopCoordinates::fromQt(QRect(100, 100, 218, 60)));
    // The opaque shape is the same path RoundedContent paints, in the content's own coordinates.
    overlay.setOpaqueShape(RoundedContent::shape());
    std::vector<bool> told;
    // Records each drawsOpaque change the overlay reports; it stays empty until the compositor's
    // state changes.
    overlay.setDrawsOpaqueChanged([&told](bool opaque) { told.push_back(opaque); });
    overlay.orderFront();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&overlay));
    // Under the xcb plugin, winId is the X window id, so it can be handed to the Xlib queries.
    const auto window = static_cast<::Window>(overlay.winId());
    // corner is (9, 9) inside the frame, in the cut-away rounded corner; inside is the middle of
    // the grey fill.
    const QPoint corner(100 + 9, 100 + 9), inside(100 + 109, 100 + 30);

    // With no compositor, the overlay is cut to its opaque shape by the X Shape extension, so the
    // corner pixels belong to the white window beneath.
    EXPECT_TRUE(overlay.drawsOpaque());
    EXPECT_TRUE(desktop.isShaped(window));
    // The corners show the desktop, not black.
    EXPECT_TRUE(eventually([&] { return desktop.pixel(corner) == QColor(Qt::white); }))
        << desktop.pixel(corner).name().toStdString();
    EXPECT_TRUE(eventually([&] { return desktop.pixel(inside) == QColor(120, 120, 120); }));

    startCompositor();
    // Starting a compositor makes the overlay report false exactly once. The shape is then
    // dropped, and the corners show the desktop through transparency instead.
    EXPECT_EQ(told, std::vector<bool>{false});
    EXPECT_FALSE(overlay.drawsOpaque());
    EXPECT_FALSE(desktop.isShaped(window));
    EXPECT_TRUE(eventually([&] { return desktop.pixel(corner) == QColor(Qt::white); }))
        << desktop.pixel(corner).name().toStdString();
    EXPECT_TRUE(eventually([&] { return desktop.pixel(inside) == QColor(120, 120, 120); }));

    stopCompositor();
    // Stopping the compositor appends true, and the cut shape returns.
    EXPECT_EQ(told, (std::vector<bool>{false, true}));
    EXPECT_TRUE(overlay.drawsOpaque());
    EXPECT_TRUE(desktop.isShaped(window));
}

TEST_F(CompositorTest, AnEmptyShapeShowsNothing) {
    Desktop desktop;
    OverlayWindow overlay;
    overlay.setContent(new RoundedContent);
    overlay.setFrame(DesktopCoordinates::fromQt(QRect(100, 100, 218, 60)));
    // An empty opaque shape: nothing of the overlay should be drawn.
    overlay.setOpaqueShape(QPainterPath());
    overlay.orderFront();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&overlay));
    // A widget mask cannot be empty: an empty one would show the whole window, black.
    EXPECT_TRUE(desktop.isShaped(static_cast<::Window>(overlay.winId())));
    // Gives the server time to paint, then reads the root pixels once instead of polling.
    QTest::qWait(100);
    // Both the middle of where the pill would be and a point just inside the frame's corner show
    // the white window.
    EXPECT_EQ(desktop.pixel(QPoint(100 + 109, 100 + 30)), QColor(Qt::white));
    EXPECT_EQ(desktop.pixel(QPoint(100 + 1, 100 + 1)), QColor(Qt::white));
}
