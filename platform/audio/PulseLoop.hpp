#pragma once

#include <pulse/pulseaudio.h>

#include <functional>
#include <optional>
#include <string>

namespace platform::audio {

// A PulseAudio threaded main loop with one context, and waits on it that are
// bounded in time, so that a silent server cannot hold a caller for ever.
// Everything but the constructor and destructor is called with the lock held;
// callbacks run on the loop's thread with the lock held.
class PulseLoop {
public:
    // The loop's thread starts at once; no connection is made yet.
    PulseLoop(const std::string& clientName, std::optional<std::string> server);
    // Not from the loop's own thread.
    ~PulseLoop();
    // Disconnects and ends the loop's thread: no callback runs once it
    // returns. Called without the lock, never from the loop's thread; the
    // object is only good for destruction afterwards.
    void stop();
    PulseLoop(const PulseLoop&) = delete;
    PulseLoop& operator=(const PulseLoop&) = delete;

    class Lock {
    public:
        explicit Lock(PulseLoop& loop);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* loop_;
    };

    // Drops the current context and starts connecting a new one (never
    // starting a server); `onState` runs on every state change of it.
    // 0, or minus a PA_ERR_* code when connecting cannot even begin.
    int beginConnect(std::function<void(pa_context_state_t)> onState);
    // Waits until the context is ready or has failed: 0 when ready, else minus
    // a PA_ERR_* code (PA_ERR_TIMEOUT when `seconds` passed first).
    int awaitReady(double seconds);
    bool isReady() const;
    bool isConnecting() const;
    pa_context* context() const { return context_; }

    // Waits until `done()` holds or `seconds` pass; false on time-out.
    bool waitUntil(const std::function<bool()>& done, double seconds);
    // Waits for an operation (consuming the reference): true when it
    // finished; on time-out it is cancelled, so its callback never runs.
    bool await(pa_operation* operation, double seconds);
    // Wakes every waiter; callbacks call it when something they wait for happened.
    void signal();

    // Runs `work` on the loop's thread after `seconds` unless cancelled first.
    pa_time_event* schedule(double seconds, std::function<void()> work);
    void cancel(pa_time_event* event);

    // The last error of the context as minus a PA_ERR_* code.
    int lastError() const;

private:
    void dropContext();

    pa_threaded_mainloop* loop_ = nullptr;
    bool stopped_ = false;
    pa_context* context_ = nullptr;
    std::string clientName_;
    std::optional<std::string> server_;
    std::function<void(pa_context_state_t)> onState_;
};

}  // namespace platform::audio
