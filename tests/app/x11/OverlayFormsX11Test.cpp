// gtest first: Xlib defines macros (None, Bool) that clash with its names; Xlib comes last.
#include <gtest/gtest.h>

#include "app/FrameClock.hpp"
#include "app/NotchOverlayController.hpp"
#include "app/ParakeetPreparationError.hpp"
#include "app/RecordingOverlayController.hpp"
#include "app/ui/NotchOverlayView.hpp"
#include "app/ui/NotchPanel.hpp"
#include "app/ui/PillGuideWindow.hpp"
#include "app/ui/PillPanel.hpp"
#include "app/ui/PillSurfaceStyle.hpp"
#include "app/ui/RecordingOverlayView.hpp"
#include "platform/ui/Compositor.hpp"
#include "platform/ui/DesktopCoordinates.hpp"
#include "platform/ui/QtPointerSource.hpp"
#include "platform/ui/QtScreenProvider.hpp"
#include "tests/app/DictationCoordinatorFakes.hpp"
#include "tests/app/OverlayFakes.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/Screenshot.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QRegion>
#include <QScreen>
#include <QTest>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include "tests/support/ScreenQueries.hpp"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

using namespace quenly;
using namespace quenly::testing;

namespace {

// The same value serves as the X background pixel of the Desktop window and, through QRgb, as the
// colour compared against screen grabs.
constexpr unsigned long desktopPixel = 0x3070b0;  // a blue no overlay draws

// A plain blue window of another client over the whole screen, and what the screen shows.
class Desktop {
public:
    // Its own X connection makes the desktop another client, and the X server fills the window
    // with background_pixel with no drawing by this code.
    Desktop() : display_(XOpenDisplay(nullptr), &XCloseDisplay) {
        Display* d = display_.get();
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.background_pixel = desktopPixel;
        // The window covers the default screen from its origin, so every spot not covered by an
        // overlay shows the blue.
        window_ = XCreateWindow(d, DefaultRootWindow(d), 0, 0, unsigned(DisplayWidth(d, DefaultScreen(d))),
                                unsigned(DisplayHeight(d, DefaultScreen(d))), 0, CopyFromParent, InputOutput,
                                CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
        XMapWindow(d, window_);
        // Lowering puts it at the bottom of the stacking order, so the overlay windows stay above
        // it.
        XLowerWindow(d, window_);
        XSync(d, False);
    }
    ~Desktop() { XDestroyWindow(display_.get(), window_); }

    // The screen's pixel at a position, as shown.
    QColor pixel(QPoint at) const { return testsupport::rootPixel(display_.get(), at); }
    // Within a shade: a compositor blends the glass's faint shadow over the corners.
    static bool isDesktop(const QColor& seen) {
        // Each channel may differ by at most 4, so a channel 5 away from the desktop blue fails.
        const QColor desktop = QColor::fromRgb(QRgb(desktopPixel));
        return std::abs(seen.red() - desktop.red()) <= 4 && std::abs(seen.green() - desktop.green()) <= 4 &&
               std::abs(seen.blue() - desktop.blue()) <= 4;
    }
    bool showsDesktop(QPoint at) const { return isDesktop(pixel(at)); }
    // qGray below 12 on the 0 to 255 scale counts as black.
    bool isBlack(QPoint at) const { return qGray(pixel(at).rgb()) < 12; }
    // What the screen shows of `area`, kept as screenshots/<name>.png.
    testsupport::Screenshot shot(const QRect& area, const std::string& name) const {
        // grabWindow with window 0 grabs the root window, so the image is what the screen shows in
        // `area`, with other clients included.
        return testsupport::Screenshot(
            QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage(),
            name);
    }
    bool isShaped(const QWidget& window) const {
        // Asks the X server, through this connection, about the shape of the window behind the
        // widget's winId.
        return testsupport::isShaped(display_.get(), static_cast<::Window>(window.winId()));
    }
    QRegion shape(const QWidget& window) const {
        return testsupport::boundingShape(display_.get(), static_cast<::Window>(window.winId()));
    }

private:
    std::unique_ptr<Display, decltype(&XCloseDisplay)> display_;
    ::Window window_ = 0;
};

// Whether `seen` is the pill's opaque glass: its ground, or its hairline over it, within a shade.
bool isGlass(const QColor& seen, AppAppearance appearance) {
    // Only the light scheme's surface is looked up, whatever the appearance.
    const auto& surface = PillSurfaceStyle::surface(appearance, ColorScheme::light);
    using testsupport::Screenshot;
    // Composes the expected ground: the scrim over mid-grey 128, then the tint over that result.
    const QColor ground = Screenshot::over(surface.tint, Screenshot::over(surface.scrim, QColor(128, 128, 128)));
    // The rim is the hairline blended over that ground, so the accepted colours run from ground to
    // rim.
    const QColor rim = Screenshot::over(surface.hairline, ground);
    // Inclusive range between a and b, widened by 4 at each end: a = 40 and b = 60 accept 36 to
    // 64.
    const auto between = [](int value, int a, int b) {
        return value >= std::min(a, b) - 4 && value <= std::max(a, b) + 4;
    };
    return between(seen.red(), ground.red(), rim.red()) && between(seen.green(), ground.green(), rim.green()) &&
           between(seen.blue(), ground.blue(), rim.blue());
}

class OverlayFormsX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(QApplication::platformName(), "xcb") << "run the tests through scripts/with-test-servers";
        // The tests start and stop xcompmgr themselves, so the without-compositor checks need the
        // display to start with no compositor.
        ASSERT_FALSE(platform::ui::Compositor::isActive()) << "a compositor already runs on the test display";
    }
    // Runs the event loop and the virtual clock until `done` holds or five seconds pass.
    bool eventually(const std::function<bool()>& done) {
        QElapsedTimer waited;
        waited.start();
        // Each pass moves the virtual clock 20 ms and handles up to 20 ms of real events; done()
        // is checked again at the end, so a state reached at the deadline still counts.
        while (!done() && waited.elapsed() < 5000) {
            h.executor.advance(0.02);
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return done();
    }
    void startCompositor() {
        // Runs xcompmgr as a child process; stopCompositor resets this optional, then waits until
        // no compositor is active.
        compositor.emplace(std::vector<std::string>{"xcompmgr"});
        ASSERT_TRUE(eventually([] { return platform::ui::Compositor::isActive(); })) << "xcompmgr did not start";
    }
    void stopCompositor() {
        compositor.reset();
        ASSERT_TRUE(eventually([] { return !platform::ui::Compositor::isActive(); }));
    }
    // Bundles the real screen and pointer sources with fakes, and hands `panel` on to the
    // controller it is given to.
    OverlayServices services(std::unique_ptr<platform::ui::OverlayPanel> panel) {
        return OverlayServices{h.executor,
                               std::make_shared<platform::ui::QtScreenProvider>(),
                               std::make_shared<platform::ui::QtPointerSource>(),
                               [] { return false; },
                               std::make_shared<FakeAnnouncer>(),
                               std::make_shared<FakeHaptics>(),
                               std::move(panel),
                               [this](PillGuideModel& model) {
                                   // The guide factory keeps a raw pointer to the guide's window
                                   // in `guide`, so tests can inspect it, and returns ownership of
                                   // the window.
                                   auto window = std::make_unique<PillGuideWindow>(model, clock, [] { return false; });
                                   guide = &window->window();
                                   return window;
                               }};
    }
    // The pill as the application makes it.
    void makePill() {
        // The test keeps raw pointers to the panel and view while the controller takes the panel
        // and the panel is given the view.
        auto owned = std::make_unique<PillPanel>();
        pill = owned.get();
        pillController = std::make_unique<RecordingOverlayController>(*h.coordinator, services(std::move(owned)));
        pillView = new RecordingOverlayView(*h.coordinator, pillController->presentation(), clock, [] { return false; },
                                            std::make_shared<FakeHaptics>());
        pill->setView(pillView);
    }
    // Insets 8 pixels on each side: geometry at (100, 50) of 220 by 70 gives glass at (108, 58) of
    // 204 by 54.
    QRect pillGlass() const { return pill->geometry().adjusted(8, 8, -8, -8); }
    // The pill's rounded corners as the screen shows them, against the window's shape on the
    // server: each pixel the shape holds is of the glass, never black; each other one shows the
    // desktop.
    ::testing::AssertionResult cornersAreSolid(AppAppearance appearance, const std::string& name) const {
        // The shot below is grabbed at the pill's geometry, and each image pixel (x, y) is looked
        // up in this shape at the same coordinates.
        const QRegion shape = desktop.shape(*pill);
        if (shape.isEmpty()) return ::testing::AssertionFailure() << name << ": no glass on the screen";
        const QRect box = shape.boundingRect();
        const QImage image = desktop.shot(pill->geometry(), name).image();
        // Most of a corner's rounding of 14, and clear of what the glass shows.
        constexpr int reach = 12;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                // A pixel is near a corner only when both x and y are within reach of an edge: for
                // a box spanning x 8 to 209, x below 20 or above 197.
                const bool nearCorner = (x < box.left() + reach || x > box.right() - reach) &&
                                        (y < box.top() + reach || y > box.bottom() - reach);
                if (!nearCorner) continue;
                const QColor seen = image.pixelColor(x, y);
                const bool inside = shape.contains(QPoint(x, y));
                // Pixels inside the shape must be glass and pixels outside must be the desktop;
                // the first mismatch is reported with its colour, position and the shape's box.
                if (inside ? !isGlass(seen, appearance) : !Desktop::isDesktop(seen))
                    return ::testing::AssertionFailure()
                           << name << ": " << seen.name().toStdString() << " at (" << x << ", " << y << "), "
                           << (inside ? "inside" : "outside") << " the shape " << box.x() << "," << box.y() << " "
                           << box.width() << "x" << box.height();
            }
        }
        return ::testing::AssertionSuccess();
    }
    // The check's result once the screen shows what the pill draws now (the virtual clock
    // stands still), or its last failure after two seconds.
    ::testing::AssertionResult settles(const std::function<::testing::AssertionResult()>& check) {
        QElapsedTimer waited;
        waited.start();
        ::testing::AssertionResult result = check();
        // Retries for up to two real seconds without moving the virtual clock, so the pose under
        // test stays put while the screen catches up.
        while (!result && waited.elapsed() < 2000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            result = check();
        }
        return result;
    }

    int argc = 1;
    char name[14] = "app_x11_tests";
    char* argv[2] = {name, nullptr};
    QApplication application{argc, argv};
    // The Desktop window is created right after the application, before any overlay, and the
    // harness is built after it.
    Desktop desktop;
    CoordinatorHarness h;
    FrameClock clock{h.executor, h.executor.clock()};
    // Empty while no compositor started by the test is running.
    std::optional<testsupport::ChildProcess> compositor;
    PillPanel* pill = nullptr;
    RecordingOverlayView* pillView = nullptr;
    std::unique_ptr<RecordingOverlayController> pillController;
    // Set by the guide factory in services once a guide is made; null until then.
    platform::ui::OverlayWindow* guide = nullptr;
};

}  // namespace

TEST_F(OverlayFormsX11Test, ThePillIsRoundAndSolidWithoutACompositorAndFollowsOneThatComesAndGoes) {
    // Dark appearance for the glass; the corner checks pass the same appearance to isGlass.
    h.settings->setAppAppearance(AppAppearance::dark);
    makePill();
    h.coordinator->prepareModel();
    h.startRecording();
    // Waits until the pill is both shown and revealed by the presentation.
    ASSERT_TRUE(eventually([&] { return pill->isVisible() && pillController->presentation().isRevealed.value(); }));
    // Once the glass's centre stops showing the desktop, the pill has been drawn on the screen.
    ASSERT_TRUE(eventually([&] { return !desktop.showsDesktop(pillGlass().center()); }));
    // The glass rectangle is taken once and reused, so every later check probes the same spots.
    const QRect glass = pillGlass();
    const auto checkForm = [&](const std::string& form) {
        SCOPED_TRACE(form);
        // The corners show the desktop, not black (the top ones: the shadow falls below the
        // glass); the glass is a dark grey, not black.
        EXPECT_TRUE(eventually([&] { return desktop.showsDesktop(glass.topLeft()); }))
            << desktop.pixel(glass.topLeft()).name().toStdString();
        EXPECT_TRUE(eventually([&] { return desktop.showsDesktop(glass.topRight()); }))
            << desktop.pixel(glass.topRight()).name().toStdString();
        // Probes 3 rows below the glass's top edge at its centre.
        EXPECT_FALSE(desktop.isBlack(QPoint(glass.center().x(), glass.top() + 3)))
            << desktop.pixel(QPoint(glass.center().x(), glass.top() + 3)).name().toStdString();
        const auto shot = desktop.shot(pill->geometry(), "pill-" + form);
        // In the shot's own coordinates, (8, 8) is the glass's top-left corner, since the glass is
        // inset by 8.
        EXPECT_TRUE(shot.hasColor(QPoint(8, 8), QColor(QRgb(desktopPixel)), 4));
        if (pill->drawsOpaque()) {
            // The corners are checked only when the pill draws opaque, after its pose has settled
            // at the default.
            EXPECT_TRUE(eventually([&] { return pillView->pose() == OverlayPose{}; }));
            EXPECT_TRUE(settles([&] { return cornersAreSolid(AppAppearance::dark, "pill-corners-" + form); }));
        }
    };
    // With no compositor, the pill's window carries a shape on the server.
    EXPECT_TRUE(desktop.isShaped(*pill));
    checkForm("without-compositor");

    // A compositor starting mid-dictation: the pill turns translucent, the dictation goes on.
    startCompositor();
    // With the compositor running, the pill drops both the opaque drawing and the shape.
    EXPECT_FALSE(pill->drawsOpaque());
    EXPECT_FALSE(desktop.isShaped(*pill));
    checkForm("with-compositor");
    // The desktop shows through the glass.
    const QColor through = desktop.pixel(QPoint(glass.center().x(), glass.top() + 3));
    // Blue more than 10 above red at the glass shows the desktop's blue coming through.
    EXPECT_GT(through.blue(), through.red() + 10) << through.name().toStdString();

    stopCompositor();
    EXPECT_TRUE(pill->drawsOpaque());
    EXPECT_TRUE(desktop.isShaped(*pill));
    checkForm("after-compositor");
    // The recording is still going after the compositor came and went.
    EXPECT_EQ(h.coordinator->phase().kind(), DictationPhase::Kind::recording);

    // The light glass, and the glass widened for a long error, keep solid corners too.
    h.settings->setAppAppearance(AppAppearance::light);
    EXPECT_TRUE(settles([&] { return cornersAreSolid(AppAppearance::light, "pill-corners-light"); }));
    // Cancels the recording, then fails the preparation with a download error, so the pill shows
    // the error and its glass widens.
    ASSERT_TRUE(h.coordinator->cancelActiveDictation());
    h.engine->preparations.error =
        std::make_exception_ptr(std::runtime_error(ParakeetPreparationError::downloadFailed().what()));
    h.coordinator->prepareModel();
    ASSERT_TRUE(eventually([&] {
        // The wait ends only once the error phase shows, the glass is wider than 202 and the pose
        // has settled.
        return h.coordinator->phase().kind() == DictationPhase::Kind::error && pillView->glassWidth() > 202 &&
               pillView->pose() == OverlayPose{};
    }));
    EXPECT_TRUE(settles([&] { return cornersAreSolid(AppAppearance::light, "pill-corners-error"); }));
}

TEST_F(OverlayFormsX11Test, ArrangingWithoutACompositorLeavesTheDesktopInView) {
    h.settings->setAppAppearance(AppAppearance::dark);
    makePill();
    h.coordinator->prepareModel();
    h.executor.runUntilIdle();
    // Turning arranging on makes the controller show the guide window, which the factory records
    // in `guide`.
    h.settings->isArrangingPill().set(true);
    ASSERT_TRUE(eventually([&] { return guide && guide->isVisible() && pill->isVisible(); }));
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // Between the spots the desktop shows, not a black screen; the pill shows over it.
    const QPoint between(screen.width() / 4 + 17, screen.height() / 3 + 11);
    EXPECT_TRUE(eventually([&] { return desktop.showsDesktop(between); }))
        << desktop.pixel(between).name().toStdString();
    // Without a compositor the guide's window is shaped on the server.
    EXPECT_TRUE(desktop.isShaped(*guide));
    EXPECT_TRUE(eventually([&] { return pillView->pose() == OverlayPose{}; }));
    EXPECT_TRUE(eventually([&] { return !desktop.showsDesktop(pillGlass().center()); }));
    EXPECT_TRUE(settles([&] { return cornersAreSolid(AppAppearance::dark, "pill-corners-arranging"); }));
    // The screenshot is kept under screenshots/ for inspection; its contents are not checked.
    desktop.shot(screen, "arranging-without-compositor");

    // A compositor starting and stopping mid-arranging switches the guide's form.
    startCompositor();
    EXPECT_FALSE(desktop.isShaped(*guide));
    // With the compositor running, the guide is unshaped yet the desktop still shows between the
    // spots.
    EXPECT_TRUE(eventually([&] { return desktop.showsDesktop(between); }));
    desktop.shot(screen, "arranging-with-compositor");
    stopCompositor();
    EXPECT_TRUE(desktop.isShaped(*guide));
    EXPECT_TRUE(eventually([&] { return desktop.showsDesktop(between); }));
    // The compositor starting and stopping leaves the arranging setting on.
    EXPECT_TRUE(h.settings->isArrangingPill().value());
}

TEST_F(OverlayFormsX11Test, TheBubbleFollowsACompositorAndLeavesNoBlackPanelWhileItClosesWithoutOne) {
    h.settings->setOverlayStyle(OverlayStyle::notch);
    auto owned = std::make_unique<NotchPanel>();
    NotchPanel* panel = owned.get();
    // A local controller, so the panel it owns and the view it feeds both live until the test
    // ends.
    NotchOverlayController controller(*h.coordinator, services(std::move(owned)));
    panel->setContentMaker([&]() -> QWidget* {
        return new NotchOverlayView(*h.coordinator, controller.presentation(), clock, [] { return false; },
                                    std::make_shared<FakeHaptics>());
    });
    h.coordinator->prepareModel();
    h.startRecording();
    ASSERT_TRUE(eventually([&] { return panel->isVisible() && controller.presentation().isRevealed.value(); }));
    // One virtual second passes before the frame is read, and every check below probes this same
    // frame.
    h.executor.advance(1);
    const QRect frame = panel->geometry();
    const auto checkForm = [&](const std::string& form) {
        SCOPED_TRACE(form);
        // The panel's corners beside the bubble show the desktop; the bubble is black.
        EXPECT_TRUE(eventually([&] { return desktop.showsDesktop(frame.bottomLeft() + QPoint(2, -2)); }));
        // Twenty rows down the middle of the frame lies inside the bubble, which must read as
        // black.
        EXPECT_TRUE(eventually([&] { return desktop.isBlack(QPoint(frame.center().x(), frame.top() + 20)); }));
        const auto shot = desktop.shot(frame, "bubble-" + form);
        // In the shot, (2, height - 3) is the same pixel as frame.bottomLeft() + (2, -2): the last
        // row is height - 1, and two rows up is height - 3.
        EXPECT_TRUE(shot.hasColor(QPoint(2, frame.height() - 3), QColor(QRgb(desktopPixel)), 4));
    };
    checkForm("without-compositor");
    EXPECT_TRUE(desktop.isShaped(*panel));
    startCompositor();
    EXPECT_FALSE(desktop.isShaped(*panel));
    checkForm("with-compositor");
    stopCompositor();
    EXPECT_TRUE(desktop.isShaped(*panel));
    checkForm("after-compositor");
    // Closing: the panel's corners never turn black while the bubble shrinks into the notch.
    ASSERT_TRUE(h.coordinator->cancelActiveDictation());
    h.executor.runUntilIdle();
    // At most 60 steps of 20 virtual ms, 1.2 seconds, each checking both bottom corners, so a
    // black corner at any step of the closing fails at once.
    int steps = 0;
    while (panel->isVisible() && steps++ < 60) {
        h.executor.advance(0.02);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ASSERT_FALSE(desktop.isBlack(frame.bottomLeft() + QPoint(2, -2))) << "step " << steps;
        ASSERT_FALSE(desktop.isBlack(frame.bottomRight() + QPoint(-2, -2))) << "step " << steps;
    }
    // Within those steps the panel must have finished closing.
    EXPECT_FALSE(panel->isVisible());
}
