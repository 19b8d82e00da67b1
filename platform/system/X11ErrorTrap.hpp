#pragma once

#include <X11/Xlib.h>

namespace platform::system {

// Records the X errors of the requests made on one connection while it lives,
// instead of letting Xlib end the process. Traps may be used on several
// connections and threads at once; one connection is used by one thread.
class X11ErrorTrap {
public:
    explicit X11ErrorTrap(Display* display);
    ~X11ErrorTrap();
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
