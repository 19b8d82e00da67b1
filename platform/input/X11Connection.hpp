#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct _XDisplay;
union _XEvent;

namespace platform::input {

// One connection to the X server, read by a thread of its own. Once started, every Xlib call on
// the connection happens on that thread: other threads hand it work with perform(). A lost
// server ends the thread, never the process.
class X11Connection {
public:
    using EventHandler = std::function<void(_XDisplay*, _XEvent&)>;
    using Work = std::function<void(_XDisplay*)>;

    // Opens `displayName`, or $DISPLAY when null; nothing when the server cannot be reached.
    static std::unique_ptr<X11Connection> open(const char* displayName = nullptr);

    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    // For set-up calls before start(), on the thread that opened the connection; dangling once
    // the connection is lost.
    _XDisplay* display() const { return display_; }

    // Starts the thread: onEvent gets each event and onLost runs once if the server goes
    // away, both on the connection's thread.
    void start(EventHandler onEvent, std::function<void()> onLost);
    // Queues work for the connection's thread; dropped once the connection is stopped or lost.
    void perform(Work work);
    // Joins the thread: no handler or work runs after it returns. Not from the thread itself.
    void stop();
    bool isAlive() const { return alive_.load(); }

private:
    X11Connection(_XDisplay* display, int wakeDescriptor);
    void run(const EventHandler& onEvent);
    bool runQueuedWork();
    static void markLost(_XDisplay* display, void* connection);

    _XDisplay* display_;
    int wakeDescriptor_;
    std::thread thread_;
    std::function<void()> onLost_;
    std::mutex mutex_;
    std::vector<Work> queue_;
    bool stopping_ = false;
    bool closed_ = false;  // by the thread, once the server was lost
    std::atomic<bool> alive_{true};
};

}  // namespace platform::input
