/*
 * Wraps a PulseAudio threaded main loop and at most one context. Callers hold Lock while they call
 * in, and waits release that lock inside pa_threaded_mainloop_wait until signal() or a timer wakes
 * them. schedule stores each piece of work in a heap-allocated function owned by its time event;
 * the event's destroy callback frees it whether the event fires, is cancelled or goes with the
 * loop. waitUntil bounds each wait with such a timer, and await and awaitReady build on it. stop
 * drops the context before it ends the thread.
 */
#include "platform/audio/PulseLoop.hpp"

#include <cmath>
#include <memory>
#include <stdexcept>

namespace platform::audio {
namespace {

pa_usec_t microseconds(double seconds) {
    // Rounded to whole microseconds, so 1.5 s gives 1500000. Zero or negative seconds give 0.
    return seconds > 0 ? static_cast<pa_usec_t>(std::llround(seconds * PA_USEC_PER_SEC)) : 0;
}

void runScheduled(pa_mainloop_api* api, pa_time_event* event, const struct timeval*, void* userdata) {
    // Taken out first: freeing the event destroys the stored work.
    auto work = std::move(*static_cast<std::function<void()>*>(userdata));
    // Freeing the event runs destroyScheduled, which deletes the stored function that is now
    // empty.
    api->time_free(event);
    work();
}

void destroyScheduled(pa_mainloop_api*, pa_time_event*, void* userdata) {
    delete static_cast<std::function<void()>*>(userdata);
}

void contextStateChanged(pa_context* context, void* userdata) {
    auto* onState = static_cast<std::function<void(pa_context_state_t)>*>(userdata);
    // An empty handler is ignored.
    if (*onState) (*onState)(pa_context_get_state(context));
}

// Wakes waitUntil so it checks the operation's state again.
void operationStateChanged(pa_operation*, void* userdata) { static_cast<PulseLoop*>(userdata)->signal(); }

}  // namespace

PulseLoop::PulseLoop(const std::string& clientName, std::optional<std::string> server)
    : loop_(pa_threaded_mainloop_new()), clientName_(clientName), server_(std::move(server)) {
    if (loop_ == nullptr || pa_threaded_mainloop_start(loop_) < 0) {
        if (loop_ != nullptr) pa_threaded_mainloop_free(loop_);
        throw std::runtime_error("cannot start a PulseAudio main loop");
    }
}

PulseLoop::~PulseLoop() {
    stop();
    // Scheduled work still pending is destroyed with the loop, unrun.
    pa_threaded_mainloop_free(loop_);
}

void PulseLoop::stop() {
    // A second stop, such as the destructor's after an explicit stop, does nothing.
    if (stopped_) return;
    {
        Lock lock(*this);
        // The context is dropped under the lock so this does not race the loop thread's callbacks.
        dropContext();
    }
    // This is called after the lock is released, because it waits for the loop thread to end.
    pa_threaded_mainloop_stop(loop_);
    stopped_ = true;
}

PulseLoop::Lock::Lock(PulseLoop& loop) : loop_(loop.loop_) { pa_threaded_mainloop_lock(loop_); }

PulseLoop::Lock::~Lock() { pa_threaded_mainloop_unlock(loop_); }

void PulseLoop::dropContext() {
    if (context_ == nullptr) return;
    // The callbacks are cleared first so that disconnecting reports nothing to the owner.
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
}

int PulseLoop::beginConnect(std::function<void(pa_context_state_t)> onState) {
    // Any earlier context is dropped, so at most one exists at a time.
    dropContext();
    onState_ = std::move(onState);
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), clientName_.c_str());
    if (context_ == nullptr) return -PA_ERR_INTERNAL;
    pa_context_set_state_callback(context_, contextStateChanged, &onState_);
    // PA_CONTEXT_NOAUTOSPAWN: a missing server is not started.
    if (pa_context_connect(context_, server_ ? server_->c_str() : nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        return lastError();
    }
    return 0;
}

int PulseLoop::awaitReady(double seconds) {
    if (context_ == nullptr) return -PA_ERR_BADSTATE;
    const bool settled = waitUntil([this] { return !isConnecting(); }, seconds);
    if (isReady()) return 0;
    // A connection that failed in time gives the context's error; one still connecting gives
    // -PA_ERR_TIMEOUT.
    return settled ? lastError() : -PA_ERR_TIMEOUT;
}

bool PulseLoop::isReady() const {
    return context_ != nullptr && pa_context_get_state(context_) == PA_CONTEXT_READY;
}

bool PulseLoop::isConnecting() const {
    if (context_ == nullptr) return false;
    const auto state = pa_context_get_state(context_);
    return PA_CONTEXT_IS_GOOD(state) && state != PA_CONTEXT_READY;
}

bool PulseLoop::waitUntil(const std::function<bool()>& done, double seconds) {
    if (done()) return true;
    // The shared_ptr keeps the flag alive for the stored callback however the event ends.
    auto expired = std::make_shared<bool>(false);
    pa_time_event* timer = schedule(seconds, [this, expired] {
        *expired = true;
        signal();
    });
    if (timer == nullptr) return false;  // no way to bound the wait: do not wait at all
    while (!done() && !*expired) pa_threaded_mainloop_wait(loop_);
    // A timer that fired has already freed itself, so only one that has not fired is cancelled.
    if (!*expired) cancel(timer);
    // Checked once more, because the condition can have been met just as the timer fired.
    return done();
}

bool PulseLoop::await(pa_operation* operation, double seconds) {
    if (operation == nullptr) return false;
    pa_operation_set_state_callback(operation, operationStateChanged, this);
    const bool finished =
        waitUntil([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; }, seconds);
    pa_operation_set_state_callback(operation, nullptr, nullptr);
    // A cancelled operation no longer calls its callback, so the caller's stack data is not
    // written later.
    if (!finished) pa_operation_cancel(operation);
    // A cancelled or failed operation counts as unanswered.
    const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
    pa_operation_unref(operation);
    return done;
}

void PulseLoop::signal() { pa_threaded_mainloop_signal(loop_, 0); }

pa_time_event* PulseLoop::schedule(double seconds, std::function<void()> work) {
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    auto* stored = new std::function<void()>(std::move(work));
    pa_time_event* event = nullptr;
    if (context_ != nullptr) {
        // The server's real-time clock: a change of the calendar time cannot stretch a wait.
        event = pa_context_rttime_new(context_, pa_rtclock_now() + microseconds(seconds), runScheduled, stored);
    } else {
        timeval due{};
        pa_gettimeofday(&due);
        // Without a context, the main loop's own time event is used, measured against calendar
        // time.
        pa_timeval_add(&due, microseconds(seconds));
        event = api->time_new(api, &due, runScheduled, stored);
    }
    if (event == nullptr) {
        delete stored;
        return nullptr;
    }
    // From here on, the event owns stored.
    api->time_set_destroy(event, destroyScheduled);
    return event;
}

void PulseLoop::cancel(pa_time_event* event) {
    if (event == nullptr) return;
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    api->time_free(event);
}

int PulseLoop::lastError() const {
    const int error = context_ != nullptr ? pa_context_errno(context_) : PA_ERR_BADSTATE;
    // A zero errno still reports failure as -PA_ERR_UNKNOWN, so every failure comes back negative.
    return error != 0 ? -error : -PA_ERR_UNKNOWN;
}

}  // namespace platform::audio
