/*
 * Answers Workspace queries over one Xlib connection by reading window properties and the window
 * tree. The active window comes from _NET_ACTIVE_WINDOW or, without a confirmed EWMH window
 * manager, from the input focus walked up to its top-level and then down through frames to the
 * client. Clients come from _NET_CLIENT_LIST or the root's children, and windows map to processes
 * through _NET_WM_PID. Helpers that may touch a vanished window wrap their requests in an
 * X11ErrorTrap, which syncs with the server, so each is a round trip and a failure yields an empty
 * result.
 */
#include "platform/system/X11Workspace.hpp"

#include "platform/input/X11ErrorHandler.hpp"
#include "platform/system/X11ErrorTrap.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <unistd.h>

#include <algorithm>
#include <deque>

namespace platform::system {

namespace {

// With only_if_exists False the server creates a missing atom, so these fixed names always get an
// atom.
Atom atom(Display* display, const char* name) { return XInternAtom(display, name, False); }

// The 32-bit values of a property; empty when it is missing or the window is gone.
std::vector<unsigned long> longProperty(Display* display, Window window, const char* name, Atom type) {
    // The trap is made before the request so that its starting serial covers XGetWindowProperty.
    X11ErrorTrap trap(display);
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> values;
    // Reads at most 4096 32-bit items; a longer property is cut there, since `after` is not
    // checked. A property that is not in 32-bit format is left out.
    if (XGetWindowProperty(display, window, atom(display, name), 0, 4096, False, type, &actualType, &format, &count,
                           &after, &data) == Success &&
        data != nullptr && format == 32) {
        // Xlib returns 32-bit properties as an array of C long, one per item, even where long is
        // 64 bits, so count indexes it directly.
        const auto* longs = reinterpret_cast<const unsigned long*>(data);
        values.assign(longs, longs + count);
    }
    if (data != nullptr) {
        XFree(data);
    }
    // The check comes after XFree so the data is released even when the window vanished
    // mid-request; a failure discards any values read.
    if (trap.failed()) {
        return {};
    }
    return values;
}

std::optional<Window> windowProperty(Display* display, Window window, const char* name) {
    const auto values = longProperty(display, window, name, XA_WINDOW);
    // None as the first value counts as absent; EWMH sets _NET_ACTIVE_WINDOW to None when no
    // window is active.
    if (values.empty() || values[0] == None) {
        return std::nullopt;
    }
    return static_cast<Window>(values[0]);
}

std::optional<ProcessId> processOf(Display* display, Window window) {
    const auto values = longProperty(display, window, "_NET_WM_PID", XA_CARDINAL);
    if (values.empty()) {
        return std::nullopt;
    }
    return static_cast<ProcessId>(values[0]);
}

// A window manager that follows EWMH names its own live window in
// _NET_SUPPORTING_WM_CHECK, on the root and on that window itself.
bool hasWindowManager(Display* display) {
    const auto check = windowProperty(display, DefaultRootWindow(display), "_NET_SUPPORTING_WM_CHECK");
    // The check window must name itself. A stale root property left by a window manager that has
    // exited points at a window that is gone or no longer carries it, so this returns false.
    return check && windowProperty(display, *check, "_NET_SUPPORTING_WM_CHECK") == check;
}

std::vector<Window> childrenOf(Display* display, Window window) {
    X11ErrorTrap trap(display);
    Window root = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    std::vector<Window> result;
    // XQueryTree returns zero on failure, and children stays null when there are none.
    if (XQueryTree(display, window, &root, &parent, &children, &count) != 0 && children != nullptr) {
        result.assign(children, children + count);
    }
    if (children != nullptr) {
        XFree(children);
    }
    if (trap.failed()) {
        return {};
    }
    return result;
}

bool isClient(Display* display, Window window) {
    // A window counts as a client if it carries WM_STATE of any type or a _NET_WM_PID.
    return !longProperty(display, window, "WM_STATE", AnyPropertyType).empty() || processOf(display, window);
}

// The application window at or below `window`: window managers put frames around them.
std::optional<Window> clientAt(Display* display, Window window) {
    // Breadth-first, so the shallowest client wins. The start is depth 0, and windows at depth 3
    // are checked but not expanded, so four levels are searched in all.
    std::deque<std::pair<Window, int>> pending{{window, 0}};
    while (!pending.empty()) {
        const auto [candidate, depth] = pending.front();
        pending.pop_front();
        if (isClient(display, candidate)) {
            return candidate;
        }
        if (depth < 3) {
            for (const Window child : childrenOf(display, candidate)) {
                pending.emplace_back(child, depth + 1);
            }
        }
    }
    return std::nullopt;
}

std::optional<Window> topLevelOf(Display* display, Window window) {
    const Window root = DefaultRootWindow(display);
    // Climbs one parent per round trip, each under its own trap, until the parent is the root. A
    // start of None or the root gives nothing.
    while (window != None && window != root) {
        X11ErrorTrap trap(display);
        Window treeRoot = None;
        Window parent = None;
        Window* children = nullptr;
        unsigned int count = 0;
        const Status status = XQueryTree(display, window, &treeRoot, &parent, &children, &count);
        if (children != nullptr) {
            XFree(children);
        }
        // The child list is freed before the check so that it is released on failure too.
        if (status == 0 || trap.failed()) {
            return std::nullopt;
        }
        if (parent == root) {
            return window;
        }
        window = parent;
    }
    return std::nullopt;
}

std::optional<Window> activeWindow(Display* display) {
    // _NET_ACTIVE_WINDOW is used only when a live window manager is confirmed; otherwise, or when
    // it is unset, the focus window decides.
    if (hasWindowManager(display)) {
        if (const auto active = windowProperty(display, DefaultRootWindow(display), "_NET_ACTIVE_WINDOW")) {
            return active;
        }
    }
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    // None means no window has focus, and PointerRoot means focus follows the pointer, so neither
    // names a window.
    if (focus == None || focus == PointerRoot) {
        return std::nullopt;
    }
    const auto topLevel = topLevelOf(display, focus);
    // The focus can sit in a subwindow: climbing to the top-level and then searching down finds
    // the client window that carries the properties.
    return topLevel ? clientAt(display, *topLevel) : std::nullopt;
}

// Application windows, in the window manager's order or else in stacking order.
std::vector<Window> clientWindows(Display* display) {
    if (hasWindowManager(display)) {
        const auto list = longProperty(display, DefaultRootWindow(display), "_NET_CLIENT_LIST", XA_WINDOW);
        // An empty or missing list falls back to the root's children, each passed through clientAt
        // to look beneath frames.
        if (!list.empty()) {
            return {list.begin(), list.end()};
        }
    }
    std::vector<Window> clients;
    for (const Window topLevel : childrenOf(display, DefaultRootWindow(display))) {
        if (const auto client = clientAt(display, topLevel)) {
            clients.push_back(*client);
        }
    }
    return clients;
}

bool isViewable(Display* display, Window window) {
    X11ErrorTrap trap(display);
    XWindowAttributes attributes{};
    const Status status = XGetWindowAttributes(display, window, &attributes);
    // failed() runs only when the request succeeded. IsViewable means the window is mapped and so
    // are all its ancestors.
    return status != 0 && !trap.failed() && attributes.map_state == IsViewable;
}

std::vector<Window> windowsOf(Display* display, ProcessId process) {
    std::vector<Window> windows;
    for (const Window window : clientWindows(display)) {
        // A window without _NET_WM_PID gives nullopt, which never equals a process id.
        if (processOf(display, window) == process) {
            windows.push_back(window);
        }
    }
    return windows;
}

}  // namespace

// The handler is installed before the connection exists so that traps on it always have a handler
// to read from.
std::unique_ptr<X11Workspace> X11Workspace::open(const std::optional<std::string>& displayName) {
    input::X11ErrorHandler::install();
    Display* display = XOpenDisplay(displayName ? displayName->c_str() : nullptr);
    if (display == nullptr) {
        return nullptr;
    }
    return std::unique_ptr<X11Workspace>(new X11Workspace(display));
}

X11Workspace::X11Workspace(_XDisplay* display) : display_(display) {}

X11Workspace::~X11Workspace() {
    // The display is forgotten in the process-wide handler before XCloseDisplay frees it, because
    // a later connection could reuse the same address.
    input::X11ErrorHandler::forget(display_);
    XCloseDisplay(display_);
}

ProcessId X11Workspace::currentProcess() const { return static_cast<ProcessId>(getpid()); }

std::optional<ProcessId> X11Workspace::frontmostProcess() {
    const auto window = activeWindow(display_);
    // nullopt both when no active window is found and when that window has no _NET_WM_PID.
    return window ? processOf(display_, *window) : std::nullopt;
}

std::vector<std::string> X11Workspace::frontmostWindowClass() {
    const auto window = activeWindow(display_);
    if (!window) {
        return {};
    }
    X11ErrorTrap trap(display_);
    XClassHint hint{};
    std::vector<std::string> names;
    if (XGetClassHint(display_, *window, &hint) != 0) {
        // A null field becomes an empty string, so a hint with only a class still gives two
        // entries, as {"", class}.
        names = {hint.res_name != nullptr ? hint.res_name : "", hint.res_class != nullptr ? hint.res_class : ""};
    }
    if (hint.res_name != nullptr) {
        XFree(hint.res_name);
    }
    if (hint.res_class != nullptr) {
        XFree(hint.res_class);
    }
    // Any error, such as the window closing between finding and reading it, discards the names.
    return trap.failed() ? std::vector<std::string>{} : names;
}

bool X11Workspace::hasApplication(ProcessId process) { return !windowsOf(display_, process).empty(); }

bool X11Workspace::activate(ProcessId process) {
    const auto windows = windowsOf(display_, process);
    // Takes the last viewable window of the process: for windows {a, b, c} with only b viewable it
    // picks b, and with none viewable it falls back to c.
    const auto viewable = std::find_if(windows.rbegin(), windows.rend(),
                                       [&](Window window) { return isViewable(display_, window); });
    if (windows.empty()) {
        return false;
    }
    const Window window = viewable != windows.rend() ? *viewable : windows.back();
    const Window root = DefaultRootWindow(display_);
    X11ErrorTrap trap(display_);
    // A confirmed window manager gets a _NET_ACTIVE_WINDOW client message on the root to act on;
    // without one the window is raised and focused directly.
    if (hasWindowManager(display_)) {
        XEvent message{};
        message.xclient.type = ClientMessage;
        message.xclient.window = window;
        message.xclient.message_type = atom(display_, "_NET_ACTIVE_WINDOW");
        message.xclient.format = 32;
        message.xclient.data.l[0] = 2;  // on the user's behalf, as a pager would
        message.xclient.data.l[1] = CurrentTime;
        XSendEvent(display_, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &message);
    } else {
        XRaiseWindow(display_, window);
        XSetInputFocus(display_, window, RevertToParent, CurrentTime);
    }
    // True means only that the requests raised no X error, not that the window manager honoured
    // them.
    return !trap.failed();
}

void X11Workspace::hideCurrentApplication() {
    for (const Window window : windowsOf(display_, currentProcess())) {
        if (isViewable(display_, window)) {
            // XIconifyWindow asks the window manager by a WM_CHANGE_STATE message on the root;
            // windows that are already hidden are skipped.
            XIconifyWindow(display_, window, DefaultScreen(display_));
        }
    }
    // Nothing here waits for a reply, so without the flush the requests could stay in Xlib's
    // buffer.
    XFlush(display_);
}

}  // namespace platform::system
