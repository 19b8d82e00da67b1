#include "tests/platform/input/X11TestSupport.hpp"

#include "platform/input/KeyEvent.hpp"
#include "platform/input/KeyboardState.hpp"

using namespace platform::input;
using namespace platform::input::testing;

TEST(KeyboardStateTest, CurrentStateComesFromTheServer) {
    XTestKeyboard keyboard;
    keyboard.press(XKey::rightControl);
    keyboard.press(XKey::leftShift);
    const KeyboardState held = KeyboardState::current();
    keyboard.release(XKey::leftShift);
    keyboard.release(XKey::rightControl);
    EXPECT_EQ(held.flags(), KeyFlags::function | KeyFlags::shift | KeyFlags::leftShift);
    EXPECT_TRUE(held.isDown(63));
    EXPECT_EQ(KeyboardState::current().flags(), 0u);
}
