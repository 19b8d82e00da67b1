#pragma once

#include "platform/runtime/MainExecutor.hpp"
#include "platform/runtime/Task.hpp"

#include <stdexcept>
#include <type_traits>
#include <utility>

namespace quenly {

// Bounds a call into the audio stack in time without interrupting it.
class AudioDeadline {
public:
    // The deadline passed before the operation finished.
    class Exceeded : public std::runtime_error {
    public:
        Exceeded() : std::runtime_error("This computer's audio isn't responding. Try again in a moment.") {}
    };

    // Starts the operation as a task of its own on `executor` and races it
    // against `seconds` on the continuous clock, which keeps counting while
    // the machine sleeps. Gives the operation's value or rethrows its error
    // if it ends first, and throws Exceeded otherwise. Exactly one of the two
    // counts; the operation is never cancelled and its late outcome is
    // dropped, so it must stay correct when it completes late. Cancelling the
    // awaiting task does not end the wait early.
    template <class T>
    static platform::runtime::Task<T> run(platform::runtime::MainExecutor& executor, double seconds,
                                          platform::runtime::Task<T> operation) {
        const auto handle = platform::runtime::spawn(executor, std::move(operation));
        auto outcome = co_await platform::runtime::withContinuousDeadline(seconds, handle);
        if (!outcome) throw Exceeded();
        if constexpr (!std::is_void_v<T>) co_return std::move(*outcome);
    }
};

}  // namespace quenly
