// A small X client that the X11 tests start as a process of its own, in one role:
//   target --class INSTANCE,CLASS [--pid N] [--read-delay MS]
//       a focused window that logs its key events and, on the paste chord,
//       reads the CLIPBOARD after the delay and prints it;
//   owner [--text TEXT] [--silent N]
//            owns the CLIPBOARD with text, HTML and a 4 MiB image (sent by
//            INCR), or with TEXT alone; with --silent, it lists N targets
//            before them that it never answers;
//   manager  a clipboard manager: fetches everything on SAVE_TARGETS and
//            takes the CLIPBOARD over when its owner goes;
//   wm       a window-manager stand-in that keeps _NET_ACTIVE_WINDOW and
//            _NET_CLIENT_LIST and focuses windows on activation messages;
//   tray [--edge top|bottom]
//            a system tray: a 24-pixel bar along that edge of the screen that owns
//            _NET_SYSTEM_TRAY_S<screen>, docks XEmbed icons from its right end and
//            reports each as "docked X Y W H" (root coordinates); the work area
//            (_NET_WORKAREA) leaves the bar out, as a desktop's panel does.
// It reports on standard output, one line per event.
#include "tests/support/X11TestClientData.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <X11/keysym.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The one connection every helper uses; main opens it before any role runs.
Display* display = nullptr;
// The signal handler only sets this flag. Each role's loop waits at most 50 ms between checks of
// it.
volatile std::sig_atomic_t stopRequested = 0;

// With only_if_exists False the server creates the atom if needed, so these lookups never give
// None.
Atom atom(const char* name) { return XInternAtom(display, name, False); }

std::string atomName(Atom value) {
    char* name = XGetAtomName(display, value);
    std::string result = name ? name : "?";
    XFree(name);
    return result;
}

void say(const std::string& line) { std::cout << line << std::endl; }

// Logs the error and returns 0, so a failed request (for example, one on a window that is already
// gone) is reported instead of ending the process, as Xlib's default handler would.
int reportError(Display*, XErrorEvent* error) {
    std::cerr << "x error " << static_cast<int>(error->error_code) << '\n';
    return 0;
}

// The clamp keeps a past deadline at 0, and keeps the target's far-future "no read" deadline
// within int range.
int millisecondsUntil(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

// The poll result is ignored; callers look at the event queue again themselves.
void waitForInput(int timeoutMs) {
    pollfd descriptor{ConnectionNumber(display), POLLIN, 0};
    poll(&descriptor, 1, timeoutMs);
}

// Takes the first queued event that `matches`, leaving the others queued.
bool waitForEvent(XEvent& event, const std::function<bool(const XEvent&)>& matches, int timeoutMs) {
    // XSync first sends this client's requests and collects their replies, so events they cause
    // are queued before the scan. The loop then sleeps in slices of at most 20 ms until the
    // deadline. The predicate receives `matches` through the XPointer argument.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    auto predicate = [](Display*, XEvent* candidate, XPointer argument) -> Bool {
        return (*reinterpret_cast<const std::function<bool(const XEvent&)>*>(argument))(*candidate);
    };
    while (true) {
        XSync(display, False);
        if (XCheckIfEvent(display, &event, predicate, reinterpret_cast<XPointer>(const_cast<std::function<bool(const XEvent&)>*>(&matches)))) {
            return true;
        }
        if (Clock::now() >= deadline) return false;
        waitForInput(std::min(millisecondsUntil(deadline), 20));
    }
}

struct Property {
    Atom type = None;
    int format = 0;
    std::string data;
};

// Reads the whole property and deletes it in the same request; that delete is what tells an INCR
// sender its chunk was taken. Xlib hands format-32 items back as longs, so the byte count uses
// sizeof(long), not 4.
Property takeProperty(Window window, Atom property) {
    Property result;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, LONG_MAX / 4, True, AnyPropertyType, &result.type,
                           &result.format, &count, &after, &data) == Success && data) {
        const std::size_t unit = result.format == 32 ? sizeof(long) : result.format == 16 ? sizeof(short) : 1;
        result.data.assign(reinterpret_cast<const char*>(data), count * unit);
    }
    if (data) XFree(data);
    return result;
}

// Converts `selection` to `target` on `window`, following INCR transfers.
std::optional<Property> readSelection(Window window, Atom selection, Atom target, int timeoutMs) {
    // The transfer property is deleted first, so a value left over from an earlier transfer is not
    // mistaken for this answer.
    const Atom property = atom("QUENLY_TEST_TRANSFER");
    XDeleteProperty(display, window, property);
    XConvertSelection(display, selection, target, property, window, CurrentTime);
    XEvent event;
    const bool answered = waitForEvent(
        event, [&](const XEvent& e) { return e.type == SelectionNotify && e.xselection.requestor == window; },
        timeoutMs);
    // A property of None in the notify means the owner refused the conversion.
    if (!answered || event.xselection.property == None) return std::nullopt;
    Property first = takeProperty(window, property);
    // A non-INCR answer is complete as it is. An INCR answer holds only a size, and taking it
    // (which deletes it) starts the chunks. The requestor window must select PropertyChangeMask,
    // as both callers' windows do, or the chunks are never seen.
    if (first.type != atom("INCR")) return first;
    Property whole;
    while (true) {
        const bool more = waitForEvent(
            event,
            [&](const XEvent& e) {
                return e.type == PropertyNotify && e.xproperty.window == window && e.xproperty.atom == property &&
                       e.xproperty.state == PropertyNewValue;
            },
            timeoutMs);
        // A timeout on any one chunk abandons the whole transfer.
        if (!more) return std::nullopt;
        Property chunk = takeProperty(window, property);
        // A zero-length chunk ends the transfer, and the result takes the type and format of that
        // last chunk.
        if (chunk.data.empty()) {
            whole.type = chunk.type;
            whole.format = chunk.format;
            return whole;
        }
        whole.data += chunk.data;
    }
}

// Yields nothing unless the property has format 32; each item is stored as a long.
std::vector<Atom> atomsOf(const Property& property) {
    std::vector<Atom> atoms;
    if (property.format != 32) return atoms;
    const auto* values = reinterpret_cast<const long*>(property.data.data());
    for (std::size_t i = 0; i < property.data.size() / sizeof(long); ++i) atoms.push_back(static_cast<Atom>(values[i]));
    return atoms;
}

// The window is created unmapped as a child of the root; callers map it if they need it shown.
Window makeWindow(long eventMask) {
    const Window window =
        XCreateSimpleWindow(display, DefaultRootWindow(display), 10, 10, 200, 100, 0, 0, 0);
    XSelectInput(display, window, eventMask);
    return window;
}

// A zero-length append changes nothing but still produces a PropertyNotify that carries a server
// timestamp, which is used as the selection's ownership time in place of CurrentTime. It needs the
// window to select PropertyChangeMask.
Time serverTime(Window window) {
    const Atom property = atom("QUENLY_TEST_TIME");
    XChangeProperty(display, window, property, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent event;
    waitForEvent(
        event, [&](const XEvent& e) { return e.type == PropertyNotify && e.xproperty.window == window; }, 2000);
    return event.xproperty.time;
}

// Serves one selection from a list of (target, type, data), sending large data by INCR.
class SelectionServer {
public:
    // The target atom is also used as the property type when the data is sent.
    struct Offer {
        Atom target;
        std::string data;
    };

    // Replaces any earlier offers. Silent targets are listed in TARGETS but never answered.
    void own(Window window, Atom selection, std::vector<Offer> offers, std::set<Atom> silent = {}) {
        offers_ = std::move(offers);
        silent_ = std::move(silent);
        ownedAt_ = serverTime(window);
        XSetSelectionOwner(display, selection, window, ownedAt_);
    }

    void serve(const XSelectionRequestEvent& request) {
        // A silent target gets no SelectionNotify at all, so its requestor can only time out.
        if (silent_.count(request.target)) return;
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.time = request.time;
        // A requestor that names no property gets the target atom used as the property.
        reply.property = request.property == None ? request.target : request.property;
        const auto offer = std::find_if(offers_.begin(), offers_.end(),
                                        [&](const Offer& o) { return o.target == request.target; });
        if (request.target == atom("TARGETS")) {
            // The silent targets are listed before the real offers, so "--silent N" puts N
            // unanswerable targets first.
            std::vector<long> targets{static_cast<long>(atom("TARGETS")), static_cast<long>(atom("TIMESTAMP"))};
            for (const Atom s : silent_) targets.push_back(static_cast<long>(s));
            for (const auto& o : offers_) targets.push_back(static_cast<long>(o.target));
            XChangeProperty(display, request.requestor, reply.property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(targets.data()), static_cast<int>(targets.size()));
        } else if (request.target == atom("TIMESTAMP")) {
            long time = static_cast<long>(ownedAt_);
            XChangeProperty(display, request.requestor, reply.property, XA_INTEGER, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(&time), 1);
        } else if (offer != offers_.end() && offer->data.size() > chunkSize) {
            // Selecting PropertyChangeMask on the requestor's window lets this client see the
            // requestor delete each chunk. The INCR property holds the total size, and the
            // transfer starts at offset 0.
            XSelectInput(display, request.requestor, PropertyChangeMask);
            long size = static_cast<long>(offer->data.size());
            XChangeProperty(display, request.requestor, reply.property, atom("INCR"), 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(&size), 1);
            outgoing_.push_back({request.requestor, reply.property, offer->target, offer->data, 0});
        } else if (offer != offers_.end()) {
            XChangeProperty(display, request.requestor, reply.property, offer->target, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(offer->data.data()),
                            static_cast<int>(offer->data.size()));
        } else {
            // An unknown target is refused by answering with property None.
            reply.property = None;
        }
        // With an empty event mask, the reply goes to the client that created the requestor
        // window.
        XSendEvent(display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
        XFlush(display);
    }

    // The requestor took a chunk: send the next one, or the empty end.
    void propertyChanged(const XPropertyEvent& event) {
        // Only deletes matter: the first is the requestor taking the INCR property, and each later
        // one is a taken chunk. For the 4 MiB image, 64 deletes bring 64 chunks of 64 KiB, and the
        // 65th writes the empty end (count 0) and drops the transfer.
        if (event.state != PropertyDelete) return;
        const auto transfer = std::find_if(outgoing_.begin(), outgoing_.end(), [&](const Outgoing& o) {
            return o.requestor == event.window && o.property == event.atom;
        });
        if (transfer == outgoing_.end()) return;
        const std::size_t count = std::min(chunkSize, transfer->data.size() - transfer->offset);
        XChangeProperty(display, transfer->requestor, transfer->property, transfer->type, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(transfer->data.data() + transfer->offset),
                        static_cast<int>(count));
        transfer->offset += count;
        if (count == 0) outgoing_.erase(transfer);
        XFlush(display);
    }

private:
    // This is both the size above which data goes by INCR and the size of each chunk.
    static constexpr std::size_t chunkSize = 64 * 1024;
    struct Outgoing {
        Window requestor;
        Atom property;
        Atom type;
        std::string data;
        // The number of bytes already sent.
        std::size_t offset;
    };

    std::vector<Offer> offers_;
    std::set<Atom> silent_;
    std::vector<Outgoing> outgoing_;
    Time ownedAt_ = CurrentTime;
};

// ---- target ----

int runTarget(const std::string& windowClass, long pid, int readDelayMs) {
    const Window window = makeWindow(KeyPressMask | KeyReleaseMask | FocusChangeMask | StructureNotifyMask |
                                     PropertyChangeMask);
    // "INSTANCE,CLASS" is split at the comma; without a comma, both parts are the whole string.
    const auto comma = windowClass.find(',');
    std::string instance = windowClass.substr(0, comma);
    std::string className = comma == std::string::npos ? instance : windowClass.substr(comma + 1);
    XClassHint hint{instance.data(), className.data()};
    XSetClassHint(display, window, &hint);
    // The pid is written as one 32-bit CARDINAL; it defaults to this process's own pid.
    XChangeProperty(display, window, atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
    XStoreName(display, window, "quenly test target");
    XMapWindow(display, window);
    XEvent event;
    // Focus is set only after MapNotify, because the server refuses focus to a window that is not
    // viewable. The wait lasts up to 5 s.
    waitForEvent(event, [&](const XEvent& e) { return e.type == MapNotify && e.xmap.window == window; }, 5000);
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);
    say("ready " + std::to_string(window));

    // No read pending while it is the far future (an optional here trips GCC's
    // maybe-uninitialized warning under ThreadSanitizer's -O1).
    constexpr Clock::time_point noRead = Clock::time_point::max();
    // The clipboard read runs from the loop and not from the key handler, so the delay passes
    // while key events are still being reported.
    Clock::time_point readAt = noRead;
    while (!stopRequested) {
        if (Clock::now() >= readAt) {
            readAt = noRead;
            // The read blocks for up to 3 s; events that arrive meanwhile stay queued and are
            // reported afterwards.
            const auto text = readSelection(window, atom("CLIPBOARD"), atom("UTF8_STRING"), 3000);
            say(text ? "clipboard " + text->data : std::string("clipboard-failed"));
        }
        if (!XPending(display)) {
            // The loop wakes at the read deadline or after 50 ms, whichever comes first.
            waitForInput(std::min(millisecondsUntil(readAt), 50));
            continue;
        }
        XNextEvent(display, &event);
        if (event.type == KeyPress || event.type == KeyRelease) {
            // Index 0 gives the unshifted keysym, so Ctrl+V is reported as "v".
            const KeySym symbol = XLookupKeysym(&event.xkey, 0);
            const char* name = XKeysymToString(symbol);
            say(std::string(event.type == KeyPress ? "key press " : "key release ") + (name ? name : "?"));
            // Another Ctrl+V before the read replaces the pending deadline, so only one read
            // happens.
            if (event.type == KeyPress && symbol == XK_v && (event.xkey.state & ControlMask)) {
                readAt = Clock::now() + std::chrono::milliseconds(readDelayMs);
            }
        } else if (event.type == FocusIn) {
            say("focus in");
        }
    }
    return 0;
}

// ---- owner ----

int runOwner(const std::optional<std::string>& text, int silentCount) {
    const Window window = makeWindow(PropertyChangeMask);
    std::set<Atom> silent;
    for (int number = 1; number <= silentCount; ++number) {
        silent.insert(atom(testsupport::x11content::silentTarget(number).c_str()));
    }
    SelectionServer server;
    // With --text, only UTF8_STRING is offered. Otherwise text, HTML and the 4 MiB image are
    // offered, and the image always goes by INCR.
    if (text) {
        server.own(window, atom("CLIPBOARD"), {{atom("UTF8_STRING"), *text}}, silent);
    } else {
        server.own(window, atom("CLIPBOARD"),
                   {{atom("UTF8_STRING"), testsupport::x11content::text},
                    {atom("text/html"), testsupport::x11content::html},
                    {atom("image/png"), testsupport::x11content::image()}},
                   silent);
    }
    XSync(display, False);
    say("ready " + std::to_string(window));
    XEvent event;
    while (!stopRequested) {
        if (!XPending(display)) {
            waitForInput(50);
            continue;
        }
        XNextEvent(display, &event);
        if (event.type == SelectionRequest) {
            server.serve(event.xselectionrequest);
        } else if (event.type == PropertyNotify) {
            server.propertyChanged(event.xproperty);
        } else if (event.type == SelectionClear) {
            // Reported when another client, such as the manager, takes the CLIPBOARD.
            say("lost");
        }
    }
    return 0;
}

// ---- manager ----

int runManager() {
    const Window window = makeWindow(PropertyChangeMask);
    int fixesEvent = 0, fixesError = 0;
    // Exits with status 2 when the server lacks XFixes.
    if (!XFixesQueryExtension(display, &fixesEvent, &fixesError)) return 2;
    // The manager is told when the CLIPBOARD owner changes, when the owner's window is destroyed
    // and when the owner's client closes.
    XFixesSelectSelectionInput(display, DefaultRootWindow(display), atom("CLIPBOARD"),
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    // Owning CLIPBOARD_MANAGER is how other clients find the clipboard manager.
    XSetSelectionOwner(display, atom("CLIPBOARD_MANAGER"), window, serverTime(window));
    XSync(display, False);
    say("ready " + std::to_string(window));

    // These meta targets are skipped when the clipboard content is copied.
    const std::set<Atom> special{atom("TARGETS"), atom("TIMESTAMP"), atom("MULTIPLE"), atom("SAVE_TARGETS"),
                                 atom("DELETE")};
    std::vector<SelectionServer::Offer> saved;
    SelectionServer server;
    XEvent event;
    while (!stopRequested) {
        if (!XPending(display)) {
            waitForInput(50);
            continue;
        }
        XNextEvent(display, &event);
        // Any request on CLIPBOARD_MANAGER replaces the saved copy. The manager fetches TARGETS
        // and then each target in turn; a target that fails or stays silent (2 s each) is skipped.
        // The reply keeps the request's property whatever was saved.
        if (event.type == SelectionRequest && event.xselectionrequest.selection == atom("CLIPBOARD_MANAGER")) {
            const XSelectionRequestEvent request = event.xselectionrequest;
            saved.clear();
            const auto targets = readSelection(window, atom("CLIPBOARD"), atom("TARGETS"), 2000);
            for (const Atom target : targets ? atomsOf(*targets) : std::vector<Atom>{}) {
                if (special.count(target)) continue;
                const auto data = readSelection(window, atom("CLIPBOARD"), target, 2000);
                if (!data) continue;
                saved.push_back({target, data->data});
                say("saved " + atomName(target) + " " + std::to_string(data->data.size()));
            }
            XSelectionEvent reply{};
            reply.type = SelectionNotify;
            reply.requestor = request.requestor;
            reply.selection = request.selection;
            reply.target = request.target;
            reply.property = request.property;
            reply.time = request.time;
            XSendEvent(display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
            XFlush(display);
            say("saved-all");
        } else if (event.type == SelectionRequest) {
            // Once the manager has taken over, requests on the CLIPBOARD are answered from the
            // saved copy.
            server.serve(event.xselectionrequest);
        } else if (event.type == PropertyNotify) {
            server.propertyChanged(event.xproperty);
        } else if (event.type == fixesEvent + XFixesSelectionNotify) {
            const auto& notify = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
            // The takeover happens only when the selection has no owner and something was saved.
            // The manager becoming owner itself reports a non-None owner, so this does not fire
            // again.
            if (notify.owner == None && !saved.empty()) {
                server.own(window, atom("CLIPBOARD"), saved);
                say("owning");
            }
        }
    }
    return 0;
}

// ---- wm ----

class WindowManagerStandIn {
public:
    // The check window is created with no events selected and is never mapped.
    WindowManagerStandIn() : root_(DefaultRootWindow(display)), check_(makeWindow(NoEventMask)) {
        // Structure notify too: Qt sends its WM_CHANGE_STATE with that mask (and redirect, which
        // only the real manager may select).
        XSelectInput(display, root_, SubstructureNotifyMask | StructureNotifyMask);
        // Root and check window both point at the check window, which is the pairing EWMH clients
        // look for.
        setWindowProperty(root_, "_NET_SUPPORTING_WM_CHECK", {static_cast<long>(check_)});
        setWindowProperty(check_, "_NET_SUPPORTING_WM_CHECK", {static_cast<long>(check_)});
        std::vector<long> supported{static_cast<long>(atom("_NET_ACTIVE_WINDOW")),
                                    static_cast<long>(atom("_NET_CLIENT_LIST")),
                                    static_cast<long>(atom("_NET_SUPPORTING_WM_CHECK"))};
        XChangeProperty(display, root_, atom("_NET_SUPPORTED"), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(supported.data()), static_cast<int>(supported.size()));
        // The manager starts with no active window and an empty client list.
        setActive(None);
        updateClientList();
    }

    // Removing these root properties keeps later clients from seeing a manager that has gone.
    ~WindowManagerStandIn() {
        for (const char* name : {"_NET_SUPPORTING_WM_CHECK", "_NET_SUPPORTED", "_NET_ACTIVE_WINDOW", "_NET_CLIENT_LIST"}) {
            XDeleteProperty(display, root_, atom(name));
        }
        XDestroyWindow(display, check_);
        XSync(display, False);
    }

    void handle(const XEvent& event) {
        // MapNotify reaches the root through SubstructureNotifyMask. Override-redirect windows
        // (such as the tray bar) are left out; every other newly mapped top-level window is listed
        // and activated.
        if (event.type == MapNotify && event.xmap.event == root_ && !event.xmap.override_redirect) {
            clients_.push_back(event.xmap.window);
            updateClientList();
            activate(event.xmap.window);
        } else if ((event.type == UnmapNotify && event.xunmap.event == root_) ||
                   (event.type == DestroyNotify && event.xdestroywindow.event == root_)) {
            // The window is removed from the list, and the active window is cleared if it was the
            // one that went.
            const Window gone = event.type == UnmapNotify ? event.xunmap.window : event.xdestroywindow.window;
            clients_.erase(std::remove(clients_.begin(), clients_.end(), gone), clients_.end());
            updateClientList();
            if (gone == active_) setActive(None);
        } else if (event.type == ClientMessage && event.xclient.message_type == atom("_NET_ACTIVE_WINDOW")) {
            // The window named in the message is activated whether or not it is in the client
            // list.
            activate(event.xclient.window);
            say("activated " + std::to_string(event.xclient.window));
        } else if (event.type == ClientMessage && event.xclient.message_type == atom("WM_CHANGE_STATE") &&
                   event.xclient.data.l[0] == IconicState) {
            // Iconifying is only logged, and the window loses active status; it is not unmapped.
            say("iconified " + std::to_string(event.xclient.window));
            if (event.xclient.window == active_) setActive(None);
        }
    }

private:
    // Writes the values with type WINDOW; this is also used for _NET_CLIENT_LIST and
    // _NET_ACTIVE_WINDOW.
    void setWindowProperty(Window window, const char* name, std::vector<long> values) {
        XChangeProperty(display, window, atom(name), XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(values.data()), static_cast<int>(values.size()));
    }
    void updateClientList() {
        std::vector<long> list(clients_.begin(), clients_.end());
        setWindowProperty(root_, "_NET_CLIENT_LIST", list);
    }
    void setActive(Window window) {
        active_ = window;
        setWindowProperty(root_, "_NET_ACTIVE_WINDOW", {static_cast<long>(window)});
    }
    void activate(Window window) {
        XRaiseWindow(display, window);
        // RevertToPointerRoot means focus falls back to the pointer's root if this window becomes
        // unviewable.
        XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
        setActive(window);
        XFlush(display);
    }

    Window root_;
    Window check_;
    Window active_ = None;
    std::vector<Window> clients_;
};

int runWindowManager() {
    WindowManagerStandIn manager;
    XSync(display, False);
    say("ready");
    XEvent event;
    while (!stopRequested) {
        if (!XPending(display)) {
            waitForInput(50);
            continue;
        }
        XNextEvent(display, &event);
        manager.handle(event);
    }
    return 0;
}

// ---- tray ----

class SystemTray {
public:
    static constexpr int barHeight = 24;

    explicit SystemTray(bool atTop)
        : root_(DefaultRootWindow(display)),
          screenWidth_(DisplayWidth(display, DefaultScreen(display))),
          screenHeight_(DisplayHeight(display, DefaultScreen(display))),
          barY_(atTop ? 0 : screenHeight_ - barHeight),
          selection_(atom(("_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(display))).c_str())) {
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.background_pixel = BlackPixel(display, DefaultScreen(display));
        bar_ = XCreateWindow(display, root_, 0, barY_, screenWidth_, barHeight, 0, CopyFromParent, InputOutput,
                             CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
        XSelectInput(display, bar_, SubstructureNotifyMask);
        XMapWindow(display, bar_);
        long orientation = 0;  // horizontal
        XChangeProperty(display, bar_, atom("_NET_SYSTEM_TRAY_ORIENTATION"), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&orientation), 1);
        // The work area is x, y, width, height: {0, 24, W, H-24} for a bar at the top and {0, 0,
        // W, H-24} for one at the bottom.
        std::vector<long> workArea{0, atTop ? barHeight : 0, screenWidth_, screenHeight_ - barHeight};
        XChangeProperty(display, root_, atom("_NET_WORKAREA"), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(workArea.data()), static_cast<int>(workArea.size()));
        XSetSelectionOwner(display, selection_, bar_, CurrentTime);
        // The MANAGER broadcast on the root (time, selection atom, owner window) tells clients
        // waiting for a tray that one now exists.
        XEvent manager{};
        manager.xclient.type = ClientMessage;
        manager.xclient.window = root_;
        manager.xclient.message_type = atom("MANAGER");
        manager.xclient.format = 32;
        manager.xclient.data.l[0] = CurrentTime;
        manager.xclient.data.l[1] = static_cast<long>(selection_);
        manager.xclient.data.l[2] = static_cast<long>(bar_);
        XSendEvent(display, root_, False, StructureNotifyMask, &manager);
        XSync(display, False);
    }

    ~SystemTray() {
        XDeleteProperty(display, root_, atom("_NET_WORKAREA"));
        XSetSelectionOwner(display, selection_, None, CurrentTime);
        XDestroyWindow(display, bar_);
        XSync(display, False);
    }

    void handle(const XEvent& event) {
        constexpr long requestDock = 0;
        // Opcode 0 is the dock request, and l[2] names the icon window.
        if (event.type == ClientMessage && event.xclient.message_type == atom("_NET_SYSTEM_TRAY_OPCODE") &&
            event.xclient.data.l[1] == requestDock) {
            dock(static_cast<Window>(event.xclient.data.l[2]));
        }
    }

private:
    void dock(Window icon) {
        // Icons are placed leftwards from the right end: on a 1920-pixel screen, the first icon
        // goes at x 1892 and the second at 1868.
        const int x = screenWidth_ - 4 - barHeight * (++docked_);
        // The bar sits at root x 0, so the x inside the bar equals the root x that is reported.
        XReparentWindow(display, icon, bar_, x, 0);
        XResizeWindow(display, icon, barHeight, barHeight);
        XEvent notify{};
        notify.xclient.type = ClientMessage;
        notify.xclient.window = icon;
        notify.xclient.message_type = atom("_XEMBED");
        notify.xclient.format = 32;
        notify.xclient.data.l[0] = CurrentTime;
        // l[3] names the embedder window, and l[2], the protocol version, stays 0.
        notify.xclient.data.l[1] = 0;  // XEMBED_EMBEDDED_NOTIFY
        notify.xclient.data.l[3] = static_cast<long>(bar_);
        XSendEvent(display, icon, False, NoEventMask, &notify);
        XMapRaised(display, icon);
        XSync(display, False);
        say("docked " + std::to_string(x) + " " + std::to_string(barY_) + " " + std::to_string(barHeight) + " " +
            std::to_string(barHeight));
    }

    Window root_;
    int screenWidth_;
    int screenHeight_;
    int barY_;
    Atom selection_;
    Window bar_ = None;
    int docked_ = 0;
};

int runTray(bool atTop) {
    SystemTray tray(atTop);
    say("ready");
    XEvent event;
    while (!stopRequested) {
        if (!XPending(display)) {
            waitForInput(50);
            continue;
        }
        XNextEvent(display, &event);
        tray.handle(event);
    }
    return 0;
}

// Scans name/value pairs from argv[2] onwards and takes the first match. A name given as the last
// argument, with no value after it, is ignored, and the fallback is used.
std::string option(int argc, char** argv, const std::string& name, const std::string& fallback) {
    for (int i = 2; i + 1 < argc; ++i) {
        if (argv[i] == name) return argv[i + 1];
    }
    return fallback;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: x11_test_client target|owner|manager|wm|tray [options]\n";
        return 2;
    }
    // The handler only sets the flag; each loop sees it within one 50 ms wait.
    struct sigaction stop{};
    stop.sa_handler = [](int) { stopRequested = 1; };
    sigaction(SIGTERM, &stop, nullptr);
    sigaction(SIGINT, &stop, nullptr);

    display = XOpenDisplay(nullptr);
    if (!display) {
        std::cerr << "cannot open the display\n";
        return 1;
    }
    XSetErrorHandler(reportError);
    const std::string role = argv[1];
    // An unknown role keeps status 2.
    int status = 2;
    if (role == "target") {
        // A --pid or --read-delay value that is not numeric makes std::stol or std::stoi throw,
        // which ends the process.
        status = runTarget(option(argc, argv, "--class", "quenly-target,QuenlyTarget"),
                           std::stol(option(argc, argv, "--pid", std::to_string(getpid()))),
                           std::stoi(option(argc, argv, "--read-delay", "0")));
    } else if (role == "owner") {
        const std::string text = option(argc, argv, "--text", "");
        // An empty --text selects the full offer set, so empty text cannot be offered on its own.
        status = runOwner(text.empty() ? std::nullopt : std::optional(text),
                          std::stoi(option(argc, argv, "--silent", "0")));
    } else if (role == "manager") {
        status = runManager();
    } else if (role == "wm") {
        status = runWindowManager();
    } else if (role == "tray") {
        // Any --edge value other than "top" puts the bar at the bottom.
        status = runTray(option(argc, argv, "--edge", "top") == "top");
    }
    // The role's window manager or tray has already cleaned up in its destructor before the
    // display is closed.
    XCloseDisplay(display);
    return status;
}
