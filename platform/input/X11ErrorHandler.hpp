#pragma once

#include <optional>

struct _XDisplay;

namespace platform::input {

// A protocol error the X server reported for one request.
struct X11Error {
    unsigned long serial = 0;
    int errorCode = 0;  // BadAccess, BadValue, ...
    int requestCode = 0;
    int minorCode = 0;
};

// The process-wide Xlib error handlers. Xlib's own ones end the process on any error; these
// record protocol errors per connection and leave a lost connection to its owner (X11Connection
// marks it lost). Qt installs handlers of its own when it connects, so install() runs again at
// every connection this layer opens.
class X11ErrorHandler {
public:
    static void install();
    // The first error recorded on `display` for a request at or after `serial`; every error
    // recorded for the display so far is forgotten.
    static std::optional<X11Error> takeError(_XDisplay* display, unsigned long serial);
    // Forgets what was recorded for a display that is about to close.
    static void forget(_XDisplay* display);
};

}  // namespace platform::input
