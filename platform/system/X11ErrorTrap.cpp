#include "platform/system/X11ErrorTrap.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

namespace platform::system {

namespace {

struct RecordedError {
    Display* display;
    unsigned long serial;
};

struct Recorder {
    std::mutex mutex;
    int activeTraps = 0;
    std::vector<RecordedError> errors;
};

Recorder& recorder() {
    static Recorder instance;
    return instance;
}

// Xlib's default handler ends the process; this one only keeps the error
// for the trap that covers its request.
int recordError(Display* display, XErrorEvent* error) {
    auto& shared = recorder();
    const std::lock_guard lock(shared.mutex);
    if (shared.activeTraps > 0) {
        shared.errors.push_back({display, error->serial});
    }
    return 0;
}

void installHandler() {
    static std::once_flag once;
    std::call_once(once, [] { XSetErrorHandler(recordError); });
}

}  // namespace

X11ErrorTrap::X11ErrorTrap(Display* display) : display_(display), firstRequest_(NextRequest(display)) {
    installHandler();
    const std::lock_guard lock(recorder().mutex);
    ++recorder().activeTraps;
}

X11ErrorTrap::~X11ErrorTrap() {
    XSync(display_, False);
    auto& shared = recorder();
    const std::lock_guard lock(shared.mutex);
    std::erase_if(shared.errors, [this](const RecordedError& error) {
        return error.display == display_ && error.serial >= firstRequest_;
    });
    --shared.activeTraps;
}

bool X11ErrorTrap::failed() {
    XSync(display_, False);
    auto& shared = recorder();
    const std::lock_guard lock(shared.mutex);
    return std::any_of(shared.errors.begin(), shared.errors.end(), [this](const RecordedError& error) {
        return error.display == display_ && error.serial >= firstRequest_;
    });
}

}  // namespace platform::system
