/*
 * Checks against a live X server that a pointer press watcher reports left and right button
 * presses with the pointer's position, ignores wheel steps and goes quiet once destroyed. The
 * callback runs on another thread, so the recorded presses sit behind a mutex and the test polls
 * them.
 */
#include "tests/platform/input/X11TestSupport.hpp"

#include "platform/input/X11PointerPressWatcher.hpp"

#include <X11/extensions/XTest.h>

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

using namespace platform::input;
using namespace platform::input::testing;

namespace {

// Moves the pointer to the given root position before the press and release, then syncs so the
// server has handled all three events before the test goes on.
void click(Display* display, unsigned button, int x, int y) {
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(display, button, True, CurrentTime);
    XTestFakeButtonEvent(display, button, False, CurrentTime);
    XSync(display, False);
}

}  // namespace

TEST(X11PointerPressWatcherTest, LeftAndRightPressesAnywhereComeWithThePointersPlace) {
    std::mutex lock;
    std::vector<std::pair<int, int>> presses;
    auto watcher = X11PointerPressWatcher::start([&](int x, int y) {
        std::lock_guard guard(lock);
        presses.emplace_back(x, y);
    });
    ASSERT_TRUE(watcher);
    const auto display = openTestDisplay();
    ASSERT_TRUE(display);
    // The pointer is read when a press arrives, so each press is heard before the next move.
    const auto heard = [&](std::size_t count) {
        return eventually([&] {
            std::lock_guard guard(lock);
            return presses.size() >= count;
        });
    };
    click(display.get(), 1, 40, 50);
    ASSERT_TRUE(heard(1));
    click(display.get(), 4, 60, 70);  // a wheel step: not a press
    click(display.get(), 3, 60, 70);
    ASSERT_TRUE(heard(2));
    // Destroying the watcher stops it, so the click after this must not add a fourth entry.
    watcher.reset();
    click(display.get(), 1, 80, 90);  // stopped: nobody hears it
    std::lock_guard guard(lock);
    EXPECT_EQ(presses, (std::vector<std::pair<int, int>>{{40, 50}, {60, 70}}));
}
