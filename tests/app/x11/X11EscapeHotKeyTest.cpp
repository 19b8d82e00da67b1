/*
 * Drives X11EscapeHotKey with XTest key presses on a live X display, through an X11KeyboardTap
 * whose events reach the test only when it runs the ManualExecutor. Presses that should count are
 * waited for with eventually, which runs the executor on each poll. Presses that should not count
 * are followed by settle before the count is checked. SessionEscapeFallback is also checked
 * against a second client that grabs Escape first, and registration is checked against a
 * disconnected tap.
 */
#include "app/X11EscapeHotKey.hpp"

#include "app/SessionEscapeFallback.hpp"
#include "platform/input/X11KeyboardTap.hpp"
#include "platform/runtime/ManualExecutor.hpp"
#include "tests/platform/input/X11TestSupport.hpp"

#include <gtest/gtest.h>

using namespace quenly;
using namespace platform::input::testing;
using platform::input::X11KeyboardTap;
using platform::runtime::ManualExecutor;

namespace {

class X11EscapeHotKeyTest : public ::testing::Test {
protected:
    void SetUp() override {
        // XTest's keys count as the user's here, as the physical keys they stand for.
        ASSERT_TRUE(tap.connect([](const platform::input::KeyEvent&) {}));
    }
    // Waits for the key tap's thread to answer and hand the press to the main thread.
    void settle() {
        bool done = false;
        // With no press to wait for, the grab round trip marks the point after which the count is
        // read.
        tap.whenGrabsApplied([&] { done = true; });
        executor.runUntil([&] { return done; });
        executor.runUntilIdle();
    }

    ManualExecutor executor;
    // Declared after executor because it is built with it.
    X11KeyboardTap tap{executor, X11KeyboardTap::Options{.syntheticDevices = std::set<int>{}}};
    XTestKeyboard keyboard;
};

}  // namespace

TEST_F(X11EscapeHotKeyTest, EscapeReachesTheRegisteredActionAndShiftEscapeDoesNot) {
    X11EscapeHotKey hotKey(tap);
    int presses = 0;
    ASSERT_TRUE(hotKey.registerHotKey([&] { ++presses; }));
    keyboard.tap(XKey::escape);
    ASSERT_TRUE(eventually([&] {
        executor.runUntilIdle();
        return presses == 1;
    }));
    // The count must stay at one: Escape with Shift held does not fire the action.
    keyboard.chord({XKey::leftShift, XKey::escape});
    settle();
    EXPECT_EQ(presses, 1);
    keyboard.tap(XKey::escape);
    ASSERT_TRUE(eventually([&] {
        executor.runUntilIdle();
        return presses == 2;
    }));

    hotKey.unregisterHotKey();
    keyboard.tap(XKey::escape);
    settle();
    EXPECT_EQ(presses, 2);
}

TEST_F(X11EscapeHotKeyTest, EscapeHeldByAnotherClientFailsTheRegistration) {
    auto other = openTestDisplay();
    const Window root = DefaultRootWindow(other.get());
    // The other connection grabs Escape with no modifiers on the root window. XSync makes the grab
    // reach the server before the fallback tries its own.
    XGrabKey(other.get(), XKey::escape, 0, root, False, GrabModeAsync, GrabModeAsync);
    XSync(other.get(), False);

    auto fallback = SessionEscapeFallback::create(std::make_shared<X11EscapeHotKey>(tap));
    fallback->setActive(true);
    EXPECT_FALSE(fallback->isActive());
    EXPECT_TRUE(fallback->registrationDidFail());

    XUngrabKey(other.get(), XKey::escape, 0, root);
    XSync(other.get(), False);
    fallback->setActive(true);  // the next activation tries again
    EXPECT_TRUE(fallback->isActive());
    EXPECT_FALSE(fallback->registrationDidFail());
    fallback->setActive(false);
}

TEST_F(X11EscapeHotKeyTest, WithoutAConnectedTapNothingIsRegistered) {
    tap.disconnect();
    X11EscapeHotKey hotKey(tap);
    EXPECT_FALSE(hotKey.registerHotKey([] {}));
}
