/*
 * Records the connection's next request serial and reads the process-wide handler's errors from
 * that serial on.
 */
#include "platform/system/X11ErrorTrap.hpp"

#include "platform/input/X11ErrorHandler.hpp"

namespace platform::system {

X11ErrorTrap::X11ErrorTrap(Display* display) : display_(display), firstRequest_(NextRequest(display)) {
    input::X11ErrorHandler::install();
}

bool X11ErrorTrap::failed() {
    // The sync makes the server answer every queued request, so each of their errors is recorded
    // before the query.
    XSync(display_, False);
    return input::X11ErrorHandler::takeError(display_, firstRequest_).has_value();
}

}  // namespace platform::system
