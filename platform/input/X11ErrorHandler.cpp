#include "platform/input/X11ErrorHandler.hpp"

#include "platform/log/SystemLog.hpp"

#include <X11/Xlib.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

namespace platform::input {
namespace {

// Bounded, so that a connection nobody asks about cannot grow it without end.
constexpr std::size_t maximumErrorsPerDisplay = 64;

struct Recorded {
    std::mutex mutex;
    std::map<Display*, std::vector<X11Error>> errors;
};

Recorded& recorded() {
    static Recorded shared;
    return shared;
}

int recordError(Display* display, XErrorEvent* event) {
    auto& state = recorded();
    std::lock_guard lock(state.mutex);
    auto& list = state.errors[display];
    if (list.size() == maximumErrorsPerDisplay) list.erase(list.begin());
    list.push_back(X11Error{event->serial, event->error_code, event->request_code, event->minor_code});
    return 0;
}

// Xlib then calls the connection's exit handler; X11Connection sets one that returns.
int recordIOError(Display*) {
    log::SystemLog::emit("org.quenly.app", "X11", log::LogType::error, "The connection to the X server was lost");
    return 0;
}

}  // namespace

void X11ErrorHandler::install() {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    XSetErrorHandler(recordError);
    XSetIOErrorHandler(recordIOError);
}

std::optional<X11Error> X11ErrorHandler::takeError(Display* display, unsigned long serial) {
    auto& state = recorded();
    std::lock_guard lock(state.mutex);
    const auto it = state.errors.find(display);
    if (it == state.errors.end()) return std::nullopt;
    const auto list = std::move(it->second);
    state.errors.erase(it);
    const auto match = std::find_if(list.begin(), list.end(), [&](const X11Error& e) { return e.serial >= serial; });
    if (match == list.end()) return std::nullopt;
    return *match;
}

void X11ErrorHandler::forget(Display* display) {
    auto& state = recorded();
    std::lock_guard lock(state.mutex);
    state.errors.erase(display);
}

}  // namespace platform::input
