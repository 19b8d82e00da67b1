#pragma once

#include <X11/Xlib.h>

namespace platform::system {

// Tells whether the requests made on one connection while it lives failed,
// from what the process-wide X11ErrorHandler recorded. One connection is
// used by one thread.
class X11ErrorTrap {
public:
    explicit X11ErrorTrap(Display* display);
    X11ErrorTrap(const X11ErrorTrap&) = delete;
    X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;

    // Waits for the server to handle the requests made so far and tells
    // whether any of them failed.
    bool failed();

private:
    Display* display_;
    unsigned long firstRequest_;
};

}  // namespace platform::system
