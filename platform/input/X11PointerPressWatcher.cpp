#include "platform/input/X11PointerPressWatcher.hpp"

#include "platform/input/X11Connection.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace platform::input {

namespace {

bool selectRawPresses(Display* display) {
    int major = 2, minor = 0;
    if (XIQueryVersion(display, &major, &minor) != Success || major < 2) return false;
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawButtonPress);
    XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
    XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
    XFlush(display);
    return true;
}

}  // namespace

std::unique_ptr<X11PointerPressWatcher> X11PointerPressWatcher::start(OnPress onPress) {
    auto connection = X11Connection::open();
    if (!connection) return nullptr;
    Display* display = connection->display();
    int opcode = 0, eventBase = 0, errorBase = 0;
    if (!XQueryExtension(display, "XInputExtension", &opcode, &eventBase, &errorBase)) return nullptr;
    if (!selectRawPresses(display)) return nullptr;
    connection->start(
        [opcode, onPress = std::move(onPress)](Display* display, XEvent& event) {
            if (event.type != GenericEvent || event.xcookie.extension != opcode) return;
            if (event.xcookie.evtype != XI_RawButtonPress || !XGetEventData(display, &event.xcookie)) return;
            const int button = static_cast<const XIRawEvent*>(event.xcookie.data)->detail;
            XFreeEventData(display, &event.xcookie);
            // Left and right only: the wheel's steps come as presses too.
            if (button != Button1 && button != Button3) return;
            // Read at arrival, as close to the press as the server allows.
            Window root = 0, child = 0;
            int rootX = 0, rootY = 0, windowX = 0, windowY = 0;
            unsigned buttons = 0;
            if (XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &windowX, &windowY,
                              &buttons))
                onPress(rootX, rootY);
        },
        [] {});
    return std::unique_ptr<X11PointerPressWatcher>(new X11PointerPressWatcher(std::move(connection)));
}

X11PointerPressWatcher::X11PointerPressWatcher(std::unique_ptr<X11Connection> connection)
    : connection_(std::move(connection)) {}

X11PointerPressWatcher::~X11PointerPressWatcher() { connection_->stop(); }

}  // namespace platform::input
