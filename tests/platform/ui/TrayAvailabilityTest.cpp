// gtest first: Xlib defines macros (None, Bool) that clash with its names.
#include <gtest/gtest.h>

#include "platform/ui/TrayAvailability.hpp"

#include <QApplication>
#include <QTest>

#include <X11/Xlib.h>

#include <string>
#include <vector>

using platform::ui::TrayAvailability;

namespace {

// A tray host as far as the selection goes: a client that owns _NET_SYSTEM_TRAY_S<screen>
// through a window of its own.
class TraySelectionHost {
public:
    // A separate X connection, so the selection belongs to a client other than the application
    // under test; isOpen reports whether it opened.
    TraySelectionHost() : display_(XOpenDisplay(nullptr)) {}
    ~TraySelectionHost() { leave(); }

    bool isOpen() const { return display_ != nullptr; }
    void take() {
        // A 1x1 window that is never mapped serves only to own the selection.
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
        // The name carries the default screen number, e.g. _NET_SYSTEM_TRAY_S0 on screen 0.
        const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(display_));
        XSetSelectionOwner(display_, XInternAtom(display_, name.c_str(), False), window_, CurrentTime);
        // XSync makes the server hold the new owner before the test starts waiting.
        XSync(display_, False);
    }
    void destroyWindow() {
        // Destroying the owning window makes the server drop the selection's owner, which the tray
        // watcher must notice.
        XDestroyWindow(display_, window_);
        XSync(display_, False);
    }
    // The host's connection ends, as when the host exits.
    void leave() {
        // Closing the connection destroys its windows and with them the ownership; the null check
        // lets the destructor call this again.
        if (display_) XCloseDisplay(display_);
        display_ = nullptr;
    }

private:
    Display* display_;
    Window window_ = 0;
};

}  // namespace

TEST(TrayAvailabilityTest, TheTrayIsFollowedAsAHostTakesAndLeavesItsSelection) {
    int argc = 1;
    char name[] = "platform_ui_tests";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    ASSERT_EQ(QApplication::platformName(), "xcb") << "run the tests through scripts/with-test-servers";
    TraySelectionHost host;
    ASSERT_TRUE(host.isOpen());

    TrayAvailability tray;
    // With a tray already present no transition could be seen, so the test stops.
    ASSERT_FALSE(tray.isAvailable().value()) << "another tray runs on the test display";
    std::vector<bool> heard;
    const auto subscription = tray.isAvailable().subscribe([&](const bool& available) { heard.push_back(available); });

    host.take();
    EXPECT_TRUE(QTest::qWaitFor([&] { return tray.isAvailable().value(); }, 5000));
    host.destroyWindow();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !tray.isAvailable().value(); }, 5000));
    host.take();
    EXPECT_TRUE(QTest::qWaitFor([&] { return tray.isAvailable().value(); }, 5000));
    host.leave();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !tray.isAvailable().value(); }, 5000));
    // The list starts with true, so subscribing reports nothing for the value held at that moment,
    // and each of the four changes is heard once.
    EXPECT_EQ(heard, (std::vector<bool>{true, false, true, false}));
}

TEST(TrayAvailabilityTest, ATrayRunningAtTheStartCounts) {
    int argc = 1;
    char name[] = "platform_ui_tests";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    TraySelectionHost host;
    ASSERT_TRUE(host.isOpen());
    host.take();
    // The owner exists before TrayAvailability is built, so the first value must be true without
    // waiting.
    TrayAvailability tray;
    EXPECT_TRUE(tray.isAvailable().value());
}
