/*
 * Asks the sound server, through the PulseAudio client library, whether this process may use a
 * microphone, driving a private pa_mainloop by hand. probe sets one deadline for the whole check
 * and creates the loop and context; ask connects, waits until the context is ready or has failed,
 * then lists sources and counts those that are not monitors of a sink. An access error gives
 * denied; a timeout, any other failure or zero microphones gives notDetermined. The context is
 * disconnected and released before the loop is freed.
 */
#include "platform/system/MicrophoneProbe.hpp"

#include "platform/foundation/Environment.hpp"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>

namespace platform::system {

namespace {

using Clock = std::chrono::steady_clock;

// Runs the loop until `done` holds or the deadline passes; false on the deadline.
bool runUntil(pa_mainloop* loop, Clock::time_point deadline, const std::function<bool()>& done) {
    while (!done()) {
        // Each pass polls for at most 100,000 µs or the time left: with 250 ms left it waits 100
        // ms, with 40 ms left it waits 40 ms.
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return false;
        }
        // A failure of prepare, poll or dispatch ends the wait just as the deadline does.
        if (pa_mainloop_prepare(loop, static_cast<int>(std::min<long long>(left, 100000))) < 0 ||
            pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0) {
            return false;
        }
    }
    return true;
}

void countMicrophone(pa_context*, const pa_source_info* info, int endOfList, void* count) {
    // Called once per source and then once more with endOfList set; monitor sources carry the
    // index of their sink and are not counted.
    if (endOfList == 0 && info != nullptr && info->monitor_of_sink == PA_INVALID_INDEX) {
        ++*static_cast<int*>(count);
    }
}

MicrophoneAccess ask(pa_mainloop* loop, pa_context* context, Clock::time_point deadline) {
    const auto server = foundation::Environment::get("PULSE_SERVER");
    // NOAUTOSPAWN keeps the probe from starting a server; a null server name means the default
    // one.
    if (pa_context_connect(context, server ? server->c_str() : nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        return pa_context_errno(context) == PA_ERR_ACCESS ? MicrophoneAccess::denied : MicrophoneAccess::notDetermined;
    }
    const bool settled = runUntil(loop, deadline, [&] {
        const auto state = pa_context_get_state(context);
        // Stops on ready and also on a failed or terminated state, which the next check tells
        // apart.
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    });
    if (!settled) {
        return MicrophoneAccess::notDetermined;
    }
    if (pa_context_get_state(context) != PA_CONTEXT_READY) {
        return pa_context_errno(context) == PA_ERR_ACCESS ? MicrophoneAccess::denied : MicrophoneAccess::notDetermined;
    }
    int microphones = 0;
    pa_operation* listing = pa_context_get_source_info_list(context, countMicrophone, &microphones);
    if (listing == nullptr) {
        return MicrophoneAccess::notDetermined;
    }
    const bool listed =
        runUntil(loop, deadline, [&] { return pa_operation_get_state(listing) != PA_OPERATION_RUNNING; });
    const bool completed = listed && pa_operation_get_state(listing) == PA_OPERATION_DONE;
    // Released on every path once the listing was started, whether it finished or timed out.
    pa_operation_unref(listing);
    return completed && microphones > 0 ? MicrophoneAccess::authorized : MicrophoneAccess::notDetermined;
}

}  // namespace

MicrophoneAccess MicrophoneProbe::probe(double timeoutSeconds) {
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeoutSeconds));
    std::unique_ptr<pa_mainloop, decltype(&pa_mainloop_free)> loop(pa_mainloop_new(), &pa_mainloop_free);
    if (!loop) {
        return MicrophoneAccess::notDetermined;
    }
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop.get()), "Quenly permission check");
    if (context == nullptr) {
        return MicrophoneAccess::notDetermined;
    }
    const MicrophoneAccess access = ask(loop.get(), context, deadline);
    pa_context_disconnect(context);
    pa_context_unref(context);
    return access;
}

}  // namespace platform::system
