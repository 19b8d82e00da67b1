#pragma once

#include "engine/Shared/AppLogger.hpp"

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string_view>
#include <type_traits>

namespace tessaro {

// How the hub client treats failures: transient ones are tried again with
// exponential back-off that honours a server's Retry-After; cancellations
// pass through untouched.
class RetryPolicy {
public:
    // Carries the wait a server asked for through a thrown error; only
    // withRetry sees it.
    class RetryAfterHint : public std::runtime_error {
    public:
        RetryAfterHint(std::exception_ptr underlying, double retryAfter);
        std::exception_ptr underlying() const { return underlying_; }
        double retryAfter() const { return retryAfter_; }

    private:
        std::exception_ptr underlying_;
        double retryAfter_;
    };

    // Waits, or throws CancellationError once `stop` is requested.
    using Sleeper = std::function<void(std::chrono::nanoseconds, std::stop_token)>;
    static void taskSleep(std::chrono::nanoseconds duration, std::stop_token stop);

    static bool isRetryable(std::exception_ptr error);
    static bool isCancellation(std::exception_ptr error);

    template <typename Operation>
    static std::invoke_result_t<Operation&, int> withRetry(std::string_view label, int maxAttempts, double minBackoff,
                                                           const AppLogger& logger, Operation&& operation,
                                                           std::stop_token stop = {},
                                                           const Sleeper& sleep = &RetryPolicy::taskSleep) {
        for (int attempt = 1;; ++attempt) {
            std::exception_ptr error;
            std::optional<double> hint;
            try {
                return operation(attempt);
            } catch (const RetryAfterHint& wrapped) {
                error = wrapped.underlying();
                hint = wrapped.retryAfter();
            } catch (...) {
                error = std::current_exception();
            }
            const auto delay = delayBeforeRetry(label, attempt, maxAttempts, minBackoff, logger, error, hint);
            if (!delay) std::rethrow_exception(error);
            sleep(*delay, stop);
        }
    }

private:
    // The wait before the next attempt, logged; nullopt when `error` is final.
    static std::optional<std::chrono::nanoseconds> delayBeforeRetry(std::string_view label, int attempt,
                                                                    int maxAttempts, double minBackoff,
                                                                    const AppLogger& logger, std::exception_ptr error,
                                                                    std::optional<double> hint);
};

}  // namespace tessaro
