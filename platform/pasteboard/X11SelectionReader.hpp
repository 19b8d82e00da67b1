#pragma once

#include "platform/pasteboard/Pasteboard.hpp"

#include <X11/Xlib.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform::pasteboard {

// Reads what another client offers as the CLIPBOARD: its TARGETS, then each
// representation within a time-out and a size cap; one that fails, is too
// slow or too large is left out.
class X11SelectionReader {
public:
    struct Limits {
        double targetTimeout;
        double totalTimeout;
        std::size_t totalBytes;
    };

    static std::unique_ptr<X11SelectionReader> open(const char* displayName, Limits limits);
    ~X11SelectionReader();
    X11SelectionReader(const X11SelectionReader&) = delete;
    X11SelectionReader& operator=(const X11SelectionReader&) = delete;

    // The current owner's window; None when the CLIPBOARD has no owner.
    Window owner();
    // The owner's representations in the order of its TARGETS; nothing when
    // the CLIPBOARD has no owner. Safe from any thread.
    std::optional<std::vector<PasteboardValue>> read();

private:
    using Clock = std::chrono::steady_clock;

    X11SelectionReader(Display* display, Limits limits);
    std::vector<Atom> targets(Clock::time_point deadline);
    std::optional<std::string> convert(Atom target, Clock::time_point deadline, std::size_t maxBytes, int format);
    std::optional<std::string> receiveIncrementally(Window window, Atom property, Clock::time_point deadline,
                                                    std::size_t maxBytes);
    std::optional<XEvent> waitFor(Window window, int type, Atom atom, Clock::time_point deadline);
    Atom atom(const char* name) const;

    Display* display_;
    Limits limits_;
    std::mutex mutex_;
};

}  // namespace platform::pasteboard
