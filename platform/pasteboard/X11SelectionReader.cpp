/*
 * Reads another client's CLIPBOARD on a separate display connection, with calls serialised by a
 * mutex. read asks the owner for TARGETS and then converts each content target in turn to an 8-bit
 * string, under one overall deadline and byte budget plus a per-target timeout. Each conversion
 * uses a fresh window, waits for SelectionNotify, then reads the property whole or assembles it
 * from INCR pieces. A failure leaves out only that target.
 */
#include "platform/pasteboard/X11SelectionReader.hpp"

#include "platform/input/X11ErrorHandler.hpp"
#include "platform/system/X11ErrorTrap.hpp"

#include <X11/Xatom.h>

#include <poll.h>

#include <algorithm>
#include <climits>
#include <set>

namespace platform::pasteboard {

namespace {

// Targets that are not content but ask the owner to do something, or describe the transfer.
constexpr const char* nonContentTargets[] = {"TARGETS", "TIMESTAMP", "MULTIPLE", "SAVE_TARGETS", "DELETE"};

// Milliseconds left, for poll, clamped to the range 0 to INT_MAX.
int millisecondsUntil(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

// Converts fractional seconds to a clock duration, e.g. 0.3 to 300 ms.
std::chrono::steady_clock::duration seconds(double value) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(value));
}

// Type None means the property was missing or the read failed.
struct PropertyData {
    Atom type = None;
    int format = 0;
    std::string bytes;  // format 32 arrives as an array of long
    unsigned long bytesAfter = 0;
};

// `length` is counted in 32-bit units; with 0, only the type, the format and the number of
// remaining bytes come back.
PropertyData readProperty(Display* display, Window window, Atom property, long length, bool remove) {
    PropertyData result;
    unsigned long count = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, length, remove ? True : False, AnyPropertyType,
                           &result.type, &result.format, &count, &result.bytesAfter, &data) == Success &&
        data != nullptr) {
        // Xlib returns format-32 items as long and format-16 items as short, so the count is
        // scaled by their size in memory: 3 atoms take 24 bytes where long is 8 bytes.
        const std::size_t unit = result.format == 32 ? sizeof(long) : result.format == 16 ? sizeof(short) : 1;
        result.bytes.assign(reinterpret_cast<const char*>(data), count * unit);
    }
    if (data != nullptr) {
        XFree(data);
    }
    return result;
}

}  // namespace

std::unique_ptr<X11SelectionReader> X11SelectionReader::open(const char* displayName, Limits limits) {
    input::X11ErrorHandler::install();
    Display* display = XOpenDisplay(displayName);
    if (display == nullptr) {
        return nullptr;
    }
    return std::unique_ptr<X11SelectionReader>(new X11SelectionReader(display, limits));
}

X11SelectionReader::X11SelectionReader(Display* display, Limits limits) : display_(display), limits_(limits) {}

X11SelectionReader::~X11SelectionReader() {
    input::X11ErrorHandler::forget(display_);
    XCloseDisplay(display_);
}

Window X11SelectionReader::owner() {
    const std::lock_guard lock(mutex_);
    return XGetSelectionOwner(display_, atom("CLIPBOARD"));
}

std::optional<std::vector<PasteboardValue>> X11SelectionReader::read() {
    const std::lock_guard lock(mutex_);
    // Returns at once when nobody holds the CLIPBOARD, instead of waiting out the timeouts.
    if (XGetSelectionOwner(display_, atom("CLIPBOARD")) == None) {
        return std::nullopt;
    }
    const auto deadline = Clock::now() + seconds(limits_.totalTimeout);
    // The set is seeded with the non-content targets, so one insert test skips both those targets
    // and any duplicates in the owner's list.
    std::set<Atom> skipped;
    for (const char* name : nonContentTargets) {
        skipped.insert(atom(name));
    }
    std::vector<PasteboardValue> values;
    // Each accepted value is subtracted from the budget. convert never returns more than the
    // budget, so the subtraction cannot wrap.
    std::size_t budget = limits_.totalBytes;
    for (const Atom target : targets(deadline)) {
        if (!skipped.insert(target).second) {
            continue;
        }
        // The overall deadline can cut a target's time short: with 0.1 s left overall, a target
        // gets 0.1 s instead of 0.3 s.
        const auto targetDeadline = std::min(deadline, Clock::now() + seconds(limits_.targetTimeout));
        auto data = convert(target, targetDeadline, budget, 8);
        if (!data) {
            continue;
        }
        budget -= data->size();
        // The atom's name becomes the value's type, or an empty string if the name cannot be
        // fetched.
        char* name = XGetAtomName(display_, target);
        values.push_back({name != nullptr ? name : "", std::move(*data)});
        XFree(name);
    }
    return values;
}

std::vector<Atom> X11SelectionReader::targets(Clock::time_point deadline) {
    const auto targetDeadline = std::min(deadline, Clock::now() + seconds(limits_.targetTimeout));
    // TARGETS is read in format 32 and capped at 1 MiB; an INCR answer gives nothing, because
    // convert assembles INCR only for format 8.
    const auto bytes = convert(atom("TARGETS"), targetDeadline, 1u << 20, 32);
    std::vector<Atom> list;
    if (bytes) {
        const auto* atoms = reinterpret_cast<const long*>(bytes->data());
        // Each long holds one atom.
        for (std::size_t i = 0; i < bytes->size() / sizeof(long); ++i) {
            list.push_back(static_cast<Atom>(atoms[i]));
        }
    }
    return list;
}

// Each conversion gets a window of its own, so that an owner answering late
// cannot write into a later conversion.
std::optional<std::string> X11SelectionReader::convert(Atom target, Clock::time_point deadline,
                                                       std::size_t maxBytes, int format) {
    // The trap spans the whole conversion, so any X error during it discards the result.
    system::X11ErrorTrap trap(display_);
    XSetWindowAttributes attributes{};
    attributes.event_mask = PropertyChangeMask;
    const Window window = XCreateWindow(display_, DefaultRootWindow(display_), -10, -10, 1, 1, 0, CopyFromParent,
                                        InputOnly, CopyFromParent, CWEventMask, &attributes);
    const Atom property = atom("_QUENLY_SELECTION");
    // CurrentTime as the request time means the current owner answers, whenever its ownership
    // began.
    XConvertSelection(display_, atom("CLIPBOARD"), target, property, window, CurrentTime);

    std::optional<std::string> result;
    const auto notify = waitFor(window, SelectionNotify, None, deadline);
    // A SelectionNotify with property None is the owner's refusal.
    if (notify && notify->xselection.property != None) {
        // Reading zero length first gives the type and the total size without moving any data.
        const PropertyData header = readProperty(display_, window, property, 0, false);
        if (header.type == atom("INCR")) {
            if (format == 8) {
                result = receiveIncrementally(window, property, deadline, maxBytes);
            }
        } else if (header.format == format && header.bytesAfter <= maxBytes) {
            PropertyData whole =
                readProperty(display_, window, property, static_cast<long>((header.bytesAfter + 3) / 4), true);
            result = std::move(whole.bytes);
        }
    }
    XDestroyWindow(display_, window);
    if (trap.failed()) {
        return std::nullopt;
    }
    return result;
}

std::optional<std::string> X11SelectionReader::receiveIncrementally(Window window, Atom property,
                                                                    Clock::time_point deadline,
                                                                    std::size_t maxBytes) {
    XDeleteProperty(display_, window, property);  // tells the owner to send the first piece
    XFlush(display_);
    std::string data;
    while (true) {
        if (!waitFor(window, PropertyNotify, property, deadline)) {
            return std::nullopt;
        }
        // Each piece is read whole and deleted, and the deletion asks the owner for the next
        // piece.
        const PropertyData piece = readProperty(display_, window, property, LONG_MAX / 4, true);
        // A zero-length piece ends the transfer.
        if (piece.bytes.empty()) {
            return data;
        }
        // With a budget of 1000 bytes, pieces of 600 and 500 fail at the second, because 1100
        // exceeds the budget.
        if (piece.format != 8 || data.size() + piece.bytes.size() > maxBytes) {
            return std::nullopt;
        }
        data += piece.bytes;
    }
}

// Events for other (earlier) windows are dropped on the way.
std::optional<XEvent> X11SelectionReader::waitFor(Window window, int type, Atom atom, Clock::time_point deadline) {
    while (true) {
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            // A notification is matched by its requestor window alone, since each conversion has a
            // window of its own.
            if (type == SelectionNotify && event.type == SelectionNotify && event.xselection.requestor == window) {
                return event;
            }
            if (type == PropertyNotify && event.type == PropertyNotify && event.xproperty.window == window &&
                event.xproperty.atom == atom && event.xproperty.state == PropertyNewValue) {
                return event;
            }
        }
        if (Clock::now() >= deadline) {
            return std::nullopt;
        }
        pollfd descriptor{ConnectionNumber(display_), POLLIN, 0};
        poll(&descriptor, 1, millisecondsUntil(deadline));
    }
}

Atom X11SelectionReader::atom(const char* name) const { return XInternAtom(display_, name, False); }

}  // namespace platform::pasteboard
