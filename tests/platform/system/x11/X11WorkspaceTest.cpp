// The workspace against Xvfb, with and without the window-manager stand-in.
#include "platform/system/X11Workspace.hpp"
#include "tests/support/ChildProcess.hpp"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <unistd.h>

using platform::system::ProcessId;
using platform::system::X11Workspace;
using testsupport::ChildProcess;
using namespace std::chrono_literals;

namespace {

// Polls every 10 ms for up to five seconds, returning true as soon as the condition holds and
// false after the deadline; used where a window manager updates state on its own schedule.
template <class F>
bool eventually(F condition) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

class X11WorkspaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The ASSERT in SetUp stops the test when no X display is set.
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run the tests through scripts/with-test-servers";
        workspace = X11Workspace::open();
        ASSERT_TRUE(workspace);
    }

    std::unique_ptr<ChildProcess> start(std::vector<std::string> arguments) {
        // Prepends the test client's path, so arguments[1] is the client mode.
        arguments.insert(arguments.begin(), testsupport::x11TestClientPath());
        auto client = std::make_unique<ChildProcess>(arguments);
        // Waiting for "ready" ensures the client's window exists before the test queries it.
        EXPECT_TRUE(client->waitForLine("ready")) << arguments[1] << " did not start";
        return client;
    }
    // The class is given as an instance,class pair, and the pid is the number passed in, so tests
    // can use fixed pids.
    std::unique_ptr<ChildProcess> startTarget(ProcessId pid, const std::string& windowClass = "gedit,Gedit") {
        return start({"target", "--class", windowClass, "--pid", std::to_string(pid)});
    }

    std::unique_ptr<X11Workspace> workspace;
};

TEST_F(X11WorkspaceTest, WithoutWindowManagerTheFocusedWindowIsInFront) {
    const auto target = startTarget(4242);
    // Without a window manager, the frontmost process comes from the focused window, and the last
    // started target holds the focus.
    EXPECT_EQ(workspace->frontmostProcess(), 4242);
    EXPECT_EQ(workspace->frontmostWindowClass(), (std::vector<std::string>{"gedit", "Gedit"}));
    EXPECT_TRUE(workspace->hasApplication(4242));
    EXPECT_FALSE(workspace->hasApplication(4243));
}

TEST_F(X11WorkspaceTest, WithoutWindowManagerActivationRaisesAndFocuses) {
    const auto first = startTarget(5001);
    const auto second = startTarget(5002, "kitty,kitty");
    EXPECT_EQ(workspace->frontmostProcess(), 5002);
    // Without a window manager, activate raises and focuses the window itself, and the client
    // reports "focus in".
    EXPECT_TRUE(workspace->activate(5001));
    EXPECT_TRUE(first->waitForLine("focus in"));
    EXPECT_EQ(workspace->frontmostProcess(), 5001);
    // No window carries pid 5003.
    EXPECT_FALSE(workspace->activate(5003)) << "no window of that process";
}

TEST_F(X11WorkspaceTest, WithWindowManagerTheActiveWindowAndActivationMessagesCount) {
    const auto wm = start({"wm"});
    const auto first = startTarget(6001, "konsole,konsole");
    const auto second = startTarget(6002);
    // The window manager sets the active window on its own schedule, so the check polls.
    EXPECT_TRUE(eventually([&] { return workspace->frontmostProcess() == 6002; }));
    EXPECT_TRUE(workspace->hasApplication(6001));

    EXPECT_TRUE(workspace->activate(6001));
    // The window manager reports receiving the activation message.
    EXPECT_TRUE(wm->waitForLine("activated"));
    EXPECT_TRUE(eventually([&] { return workspace->frontmostProcess() == 6001; }));
    EXPECT_EQ(workspace->frontmostWindowClass(), (std::vector<std::string>{"konsole", "konsole"}));
}

TEST_F(X11WorkspaceTest, AWindowManagerThatIsGoneIsNotTrusted) {
    auto wm = start({"wm"});
    const auto target = startTarget(7001);
    EXPECT_TRUE(eventually([&] { return workspace->frontmostProcess() == 7001; }));
    wm->stop();
    const auto other = startTarget(7002);
    // Once the window manager has stopped, its last active window is stale, so focus decides.
    EXPECT_EQ(workspace->frontmostProcess(), 7002) << "the focus decides once the manager is gone";
}

TEST_F(X11WorkspaceTest, HidingIconifiesOurOwnWindows) {
    const auto wm = start({"wm"});
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 50, 50, 0, 0, 0);
    // Xlib takes format-32 property data as an array of long.
    long pid = getpid();
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
    XMapWindow(display, window);
    XSync(display, False);
    // currentProcess is this test's own pid, which the new window carries in _NET_WM_PID.
    EXPECT_TRUE(eventually([&] { return workspace->frontmostProcess() == workspace->currentProcess(); }));

    workspace->hideCurrentApplication();
    // The window manager reports which window it iconified, by id.
    EXPECT_EQ(wm->waitForLine("iconified"), "iconified " + std::to_string(window));
    XCloseDisplay(display);
}

}  // namespace
