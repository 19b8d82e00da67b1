/*
 * Ends one playback stream through a private PulseAudio main loop and context, all on the calling
 * thread: connect without spawning a server, run the loop until the context is ready or has
 * failed, ask the server to kill the sink input, then run the loop until the callback has
 * reported.
 */
#include "tests/support/PulseSinks.hpp"

#include <pulse/pulseaudio.h>

#include <memory>

namespace testsupport {
namespace {

// Shared with the callback through its userdata; it lives on killSinkInput's stack, which waits
// for done before returning.
struct Kill {
    bool done = false;
    bool succeeded = false;
};

void killed(pa_context*, int success, void* userdata) {
    auto* kill = static_cast<Kill*>(userdata);
    kill->done = true;
    kill->succeeded = success != 0;
}

// Blocks in each iteration; a negative result means the loop quit or failed, so it throws rather
// than spinning forever.
void iterateUntil(pa_mainloop* loop, const std::function<bool()>& done) {
    while (!done()) {
        if (pa_mainloop_iterate(loop, 1, nullptr) < 0) throw std::runtime_error("the sound server went away");
    }
}

}  // namespace

void killSinkInput(std::uint32_t index) {
    std::unique_ptr<pa_mainloop, decltype(&pa_mainloop_free)> loop(pa_mainloop_new(), pa_mainloop_free);
    std::unique_ptr<pa_context, decltype(&pa_context_unref)> context(
        pa_context_new(pa_mainloop_get_api(loop.get()), "Quenly tests"), pa_context_unref);
    if (pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        throw std::runtime_error("cannot reach the sound server");
    }
    // A failed or terminated context also ends the wait, so an unreachable server gives an error
    // instead of a hang.
    iterateUntil(loop.get(), [&] { return !PA_CONTEXT_IS_GOOD(pa_context_get_state(context.get())) ||
                                          pa_context_get_state(context.get()) == PA_CONTEXT_READY; });
    if (pa_context_get_state(context.get()) != PA_CONTEXT_READY) throw std::runtime_error("cannot reach the sound server");
    Kill kill;
    // Only the operation handle is released here; the outcome arrives through kill.done.
    pa_operation_unref(pa_context_kill_sink_input(context.get(), index, killed, &kill));
    iterateUntil(loop.get(), [&] { return kill.done; });
    pa_context_disconnect(context.get());
    if (!kill.succeeded) throw std::runtime_error("the server did not end sink input " + std::to_string(index));
}

}  // namespace testsupport
