/*
 * Sets or clears the EWMH skip-taskbar and skip-pager states of a Qt top-level window, and only
 * when Qt runs on the xcb platform. A window that is visible asks the window manager for the
 * change with a client message sent to the root window. A hidden window has its own _NET_WM_STATE
 * property rewritten directly, with both skip atoms taken out and then put back when the window is
 * to leave the taskbar. Each call opens its own X connection, syncs it and closes it before
 * returning.
 */
#include "platform/ui/TaskbarPresence.hpp"

#include <QGuiApplication>
#include <QWidget>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <vector>

namespace platform::ui {

namespace {

// The window's current states, as written before it is mapped.
std::vector<Atom> statesOf(Display* display, Window window, Atom property) {
    // These are out-parameters for XGetWindowProperty. If the property is missing or is not 32-bit
    // atoms, the result stays an empty list.
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    std::vector<Atom> states;
    // Reads up to 1024 items from offset 0 without deleting the property. A window that has no
    // _NET_WM_STATE yet still returns Success, but with type None, so the type check below skips
    // it.
    if (XGetWindowProperty(display, window, property, 0, 1024, False, XA_ATOM, &type, &format, &count, &remaining,
                           &data) == Success &&
        type == XA_ATOM && format == 32 && data) {
        // Xlib hands back format-32 data as an array of C long, even where long is wider than 32
        // bits, so each item is read as a long.
        const auto* atoms = reinterpret_cast<const long*>(data);
        for (unsigned long index = 0; index < count; ++index) states.push_back(static_cast<Atom>(atoms[index]));
    }
    // Freed whenever Xlib allocated it, even when the type check rejected the contents.
    if (data) XFree(data);
    return states;
}

}  // namespace

void TaskbarPresence::set(QWidget& window, bool shows) {
    // Under any other platform name the call does nothing.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
    // A connection of its own: Qt's is read by Qt's own thread.
    Display* display = XOpenDisplay(nullptr);
    if (!display) return;
    const auto id = static_cast<Window>(window.winId());
    const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
    const Atom skips[] = {XInternAtom(display, "_NET_WM_STATE_SKIP_TASKBAR", False),
                          XInternAtom(display, "_NET_WM_STATE_SKIP_PAGER", False)};
    // Visible here stands in for mapped: once a window is mapped, writing the property directly
    // would be overwritten by the window manager.
    if (window.isVisible()) {
        // A mapped window's states belong to the window manager: ask it.
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = id;
        event.xclient.message_type = state;
        event.xclient.format = 32;
        event.xclient.data.l[0] = shows ? 0 : 1;  // remove or add
        event.xclient.data.l[1] = static_cast<long>(skips[0]);
        event.xclient.data.l[2] = static_cast<long>(skips[1]);
        event.xclient.data.l[3] = 1;  // from an application
        // Sent to the root window with the substructure masks, where EWMH window managers listen
        // for _NET_WM_STATE requests.
        XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
                   &event);
    } else {
        auto states = statesOf(display, id, state);
        for (const Atom skip : skips) {
            // Erasing before pushing keeps each skip atom at most once. For example, {ABOVE,
            // SKIP_TASKBAR} with shows false becomes {ABOVE, SKIP_TASKBAR, SKIP_PAGER}; with shows
            // true it becomes {ABOVE}.
            std::erase(states, skip);
            if (!shows) states.push_back(skip);
        }
        // XChangeProperty takes format-32 data as longs, so the atoms are widened into a vector of
        // long.
        std::vector<long> values(states.begin(), states.end());
        XChangeProperty(display, id, state, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(values.data()), static_cast<int>(values.size()));
    }
    // Waits until the server has handled the request, so closing the private connection cannot
    // lose it.
    XSync(display, False);
    XCloseDisplay(display);
}

}  // namespace platform::ui
