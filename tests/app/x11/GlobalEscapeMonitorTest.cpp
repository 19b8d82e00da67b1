/*
 * Sends keys through XTest while another window holds focus, and checks that GlobalEscapeMonitor
 * calls back once for each Escape press, shifted or not. A held key's automatic repeat adds
 * nothing, and other keys are ignored. Every key still reaches the window, and callbacks stop
 * after cancel. The z tap marks the end of each burst: once the window has it, everything before
 * it has been delivered.
 */
#include "app/GlobalEscapeMonitor.hpp"

#include "platform/runtime/ManualExecutor.hpp"
#include "tests/platform/input/X11TestSupport.hpp"

#include <gtest/gtest.h>

using namespace quenly;
using namespace platform::input::testing;
using platform::runtime::ManualExecutor;

TEST(GlobalEscapeMonitorTest, EveryEscapePressAnywhereIsSeenOnceAndNothingElse) {
    ManualExecutor executor;
    XTestKeyboard keyboard;
    FocusedWindow window;  // where the keys go; it still gets every one of them
    int escapes = 0;
    auto monitor = GlobalEscapeMonitor::start(executor, [&] { ++escapes; });
    keyboard.tap(XKey::escape);
    keyboard.chord({XKey::leftShift, XKey::escape});
    keyboard.tap(XKey::q);
    keyboard.press(XKey::escape);
    keyboard.press(XKey::escape);  // held: an automatic repeat
    keyboard.release(XKey::escape);
    ASSERT_TRUE(eventually([&] {
        executor.runUntilIdle();
        return escapes == 3;
    }));
    keyboard.tap(XKey::z);
    ASSERT_TRUE(window.pressesBefore(XKey::z));  // the window got them all too
    executor.runUntilIdle();
    EXPECT_EQ(escapes, 3);

    monitor.cancel();
    keyboard.tap(XKey::escape);
    keyboard.tap(XKey::z);
    ASSERT_TRUE(window.pressesBefore(XKey::z));
    executor.runUntilIdle();
    EXPECT_EQ(escapes, 3);
}
