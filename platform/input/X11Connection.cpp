#include "platform/input/X11Connection.hpp"

#include "platform/input/X11ErrorHandler.hpp"

#include <X11/Xlib.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace platform::input {

std::unique_ptr<X11Connection> X11Connection::open(const char* displayName) {
    X11ErrorHandler::install();
    Display* display = XOpenDisplay(displayName);
    if (!display) return nullptr;
    const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        XCloseDisplay(display);
        return nullptr;
    }
    return std::unique_ptr<X11Connection>(new X11Connection(display, wake));
}

X11Connection::X11Connection(Display* display, int wakeDescriptor)
    : display_(display), wakeDescriptor_(wakeDescriptor) {
    XSetIOErrorExitHandler(display_, &X11Connection::markLost, this);
}

X11Connection::~X11Connection() {
    stop();
    X11ErrorHandler::forget(display_);
    if (!closed_) XCloseDisplay(display_);
    close(wakeDescriptor_);
}

void X11Connection::markLost(Display*, void* connection) { static_cast<X11Connection*>(connection)->alive_ = false; }

void X11Connection::start(EventHandler onEvent, std::function<void()> onLost) {
    onLost_ = std::move(onLost);
    thread_ = std::thread([this, onEvent = std::move(onEvent)] { run(onEvent); });
}

void X11Connection::perform(Work work) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        queue_.push_back(std::move(work));
    }
    const std::uint64_t one = 1;
    (void)!write(wakeDescriptor_, &one, sizeof one);
}

void X11Connection::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        queue_.clear();
    }
    const std::uint64_t one = 1;
    (void)!write(wakeDescriptor_, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
}

// False once the connection is being stopped.
bool X11Connection::runQueuedWork() {
    std::uint64_t count = 0;
    (void)!read(wakeDescriptor_, &count, sizeof count);
    std::vector<Work> work;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return false;
        work.swap(queue_);
    }
    for (auto& item : work) {
        if (!alive_) break;
        item(display_);
    }
    XFlush(display_);
    return true;
}

void X11Connection::run(const EventHandler& onEvent) {
    pollfd descriptors[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wakeDescriptor_, POLLIN, 0}};
    while (alive_) {
        while (alive_ && XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (onEvent) onEvent(display_, event);
        }
        if (!alive_) break;
        if (poll(descriptors, 2, -1) < 0) continue;
        if ((descriptors[1].revents & POLLIN) && !runQueuedWork()) return;
        // A hang-up makes the next XPending report the loss.
    }
    // Xlib leaves a lost display locked for the thread that met the loss: only it can close it.
    XCloseDisplay(display_);
    closed_ = true;
    if (onLost_) onLost_();
}

}  // namespace platform::input
