#pragma once

#include "platform/runtime/Task.hpp"

#include <exception>
#include <functional>
#include <string>

namespace quenly {

// primary: the engine's default compute units for the encoder; fallback: CPU and GPU.
enum class ParakeetLoadBackend { primary, fallback };

class ParakeetPreparationFallback {
public:
    ParakeetPreparationFallback() = delete;

    using Predicate = std::function<bool(std::exception_ptr)>;
    template <class T>
    using Loader = std::function<platform::runtime::Task<T>(ParakeetLoadBackend)>;

    // Loads with the primary backend, and once with the fallback when the predicate accepts
    // the primary failure. Cancellations leave as tessaro::CancellationError; a fallback
    // failure becomes backendsUnavailable, except low storage, which passes unchanged.
    template <class T>
    static platform::runtime::Task<T> load(Predicate shouldUseFallback, Loader<T> loader) {
        std::exception_ptr primaryFailure;
        try {
            co_return co_await loader(ParakeetLoadBackend::primary);
        } catch (...) {
            primaryFailure = std::current_exception();
        }
        throwIfCancellation(primaryFailure);
        if (!shouldUseFallback(primaryFailure)) std::rethrow_exception(primaryFailure);
        const std::string primaryDescription = describe(primaryFailure);
        if (co_await platform::runtime::isCancelled()) throwCancelled();

        std::exception_ptr fallbackFailure;
        try {
            co_return co_await loader(ParakeetLoadBackend::fallback);
        } catch (...) {
            fallbackFailure = std::current_exception();
        }
        throwFallbackFailure(primaryDescription, fallbackFailure);
    }

private:
    static void throwIfCancellation(std::exception_ptr error);
    [[noreturn]] static void throwCancelled();
    static std::string describe(std::exception_ptr error);
    [[noreturn]] static void throwFallbackFailure(const std::string& primaryDescription, std::exception_ptr failure);
};

}  // namespace quenly
