#include "tests/platform/input/X11TestSupport.hpp"

#include "platform/input/X11Connection.hpp"
#include "platform/input/X11ErrorHandler.hpp"

#include <X11/Xatom.h>
#include <X11/Xproto.h>
#include <X11/Xlib.h>

#include <atomic>
#include <mutex>
#include <thread>

using namespace platform::input;
using platform::input::testing::eventually;
using platform::input::testing::openTestDisplay;

TEST(X11ConnectionTest, UnreachableDisplayGivesNoConnection) {
    EXPECT_EQ(X11Connection::open(":9876"), nullptr);
}

TEST(X11ConnectionTest, WorkRunsOnTheConnectionThreadAndEventsArrive) {
    auto connection = X11Connection::open();
    ASSERT_TRUE(connection);
    Display* display = connection->display();
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
    XSelectInput(display, window, PropertyChangeMask);

    std::atomic<std::thread::id> eventThread{};
    std::atomic<int> propertyEvents{0};
    connection->start(
        [&](Display*, XEvent& event) {
            if (event.type == PropertyNotify) {
                eventThread = std::this_thread::get_id();
                ++propertyEvents;
            }
        },
        [] {});
    std::atomic<std::thread::id> workThread{};
    connection->perform([&](Display* d) {
        workThread = std::this_thread::get_id();
        const Atom name = XInternAtom(d, "QUENLY_TEST", False);
        const unsigned char value = 1;
        XChangeProperty(d, window, name, XA_INTEGER, 8, PropModeReplace, &value, 1);
    });
    ASSERT_TRUE(eventually([&] { return propertyEvents.load() == 1; }));
    EXPECT_NE(workThread.load(), std::this_thread::get_id());
    EXPECT_EQ(workThread.load(), eventThread.load());

    connection->stop();
    bool ranAfterStop = false;
    connection->perform([&](Display*) { ranAfterStop = true; });
    EXPECT_TRUE(connection->isAlive());
    connection.reset();
    EXPECT_FALSE(ranAfterStop);
}

TEST(X11ConnectionTest, LostServerEndsTheThreadNotTheProcess) {
    auto connection = X11Connection::open();
    ASSERT_TRUE(connection);
    Display* display = connection->display();
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
    XFlush(display);
    std::atomic<int> lost{0};
    connection->start([](Display*, XEvent&) {}, [&] { ++lost; });

    // Another client asks the server to drop this connection, as a server going away would.
    auto killer = openTestDisplay();
    ASSERT_TRUE(killer);
    XKillClient(killer.get(), window);
    XSync(killer.get(), False);

    ASSERT_TRUE(eventually([&] { return lost.load() == 1; }));
    EXPECT_FALSE(connection->isAlive());
    connection->perform([](Display* d) { XSync(d, False); });
    connection.reset();
    EXPECT_EQ(lost.load(), 1);
}

TEST(X11ErrorHandlerTest, RecordsProtocolErrorsInsteadOfExiting) {
    auto holder = openTestDisplay();
    ASSERT_TRUE(holder);
    const KeyCode code = XKeysymToKeycode(holder.get(), 'q');
    XGrabKey(holder.get(), code, Mod4Mask | Mod1Mask, DefaultRootWindow(holder.get()), True, GrabModeAsync, GrabModeAsync);
    XSync(holder.get(), False);

    auto connection = X11Connection::open();
    ASSERT_TRUE(connection);
    Display* display = connection->display();
    const unsigned long before = NextRequest(display);
    XSync(display, False);
    EXPECT_FALSE(X11ErrorHandler::takeError(display, before));

    const unsigned long serial = NextRequest(display);
    XGrabKey(display, code, Mod4Mask | Mod1Mask, DefaultRootWindow(display), True, GrabModeAsync, GrabModeAsync);
    XSync(display, False);
    const auto error = X11ErrorHandler::takeError(display, serial);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCode, BadAccess);
    EXPECT_EQ(error->requestCode, X_GrabKey);
    EXPECT_FALSE(X11ErrorHandler::takeError(display, serial));
}
