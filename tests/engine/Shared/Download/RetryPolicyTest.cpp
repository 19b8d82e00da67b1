/*
 * Tests RetryPolicy: which failures isRetryable accepts, how isCancellation walks nested causes,
 * and how withRetry runs attempts. withRetry numbers attempts from 1, waits through an injected
 * sleeper with a doubling back-off or a capped Retry-After hint, logs one line per retry and
 * rethrows the last failure. ptr wraps any value, even a plain int, as an exception pointer, and
 * httpStatus builds an HTTP DomainError. causedBy builds nested exceptions, and RecordingSleeper
 * records each wait in seconds instead of sleeping.
 */
#include "engine/Shared/Download/CancellationError.hpp"
#include "engine/Shared/Download/DownloadError.hpp"
#include "engine/Shared/Download/RetryPolicy.hpp"
#include "platform/net/UrlError.hpp"
#include "tests/engine/Shared/Download/LogCapture.hpp"

#include <gtest/gtest.h>

#include <system_error>

using platform::net::DomainError;
using platform::net::UrlError;
using tessaro::AppLogger;
using tessaro::CancellationError;
using tessaro::DownloadError;
using tessaro::RetryPolicy;

namespace {

template <typename E>
std::exception_ptr ptr(E error) {
    return std::make_exception_ptr(std::move(error));
}

std::exception_ptr httpStatus(int code) { return ptr(DomainError("HTTP", code, "http")); }

// Wraps `inner` as the cause of `outer`.
template <typename Outer>
std::exception_ptr causedBy(Outer outer, std::exception_ptr inner) {
    try {
        // Rethrowing makes inner the current exception, so throw_with_nested can attach it to
        // outer as its cause.
        std::rethrow_exception(inner);
    } catch (...) {
        try {
            std::throw_with_nested(std::move(outer));
        } catch (...) {
            // Hands back the outer exception, which now carries inner as its nested cause.
            return std::current_exception();
        }
    }
}

struct RecordingSleeper {
    std::vector<double> waits;
    RetryPolicy::Sleeper sleeper() {
        // Records the requested wait as seconds and returns at once, so the tests take no real
        // time.
        return [this](std::chrono::nanoseconds duration, std::stop_token) { waits.push_back(duration.count() / 1e9); };
    }
};

const AppLogger logger("DownloadUtils");

}  // namespace

TEST(RetryPolicyTest, RetryableFailures) {
    // Network-level URL errors and stalled, rate-limited or invalid-artifact downloads are
    // retried; downloadFailed is retried only when its cause is an HTTP status from 500 to 599; a
    // RetryAfterHint, a cancellation and values that are not errors are not.
    const std::pair<std::exception_ptr, bool> cases[] = {
        {ptr(UrlError(UrlError::timedOut)), true},
        {ptr(UrlError(UrlError::cannotConnectToHost)), true},
        {ptr(UrlError(UrlError::cannotFindHost)), true},
        {ptr(UrlError(UrlError::networkConnectionLost)), true},
        {ptr(UrlError(UrlError::notConnectedToInternet)), true},
        {ptr(UrlError(UrlError::dnsLookupFailed)), true},
        {ptr(UrlError(UrlError::secureConnectionFailed)), true},
        {ptr(UrlError(UrlError::resourceUnavailable)), true},
        {ptr(UrlError(UrlError::cancelled)), false},
        {ptr(UrlError(UrlError::badURL)), false},
        {ptr(UrlError(UrlError::unsupportedURL)), false},
        {ptr(DownloadError::rateLimited(429, "m")), true},
        {ptr(DownloadError::stalled("p", 120)), true},
        {ptr(DownloadError::invalidArtifact("p", "r")), true},
        {ptr(DownloadError::downloadFailed("p", httpStatus(500))), true},
        {ptr(DownloadError::downloadFailed("p", httpStatus(599))), true},
        {ptr(DownloadError::downloadFailed("p", httpStatus(499))), false},
        {ptr(DownloadError::downloadFailed("p", httpStatus(600))), false},
        {ptr(DownloadError::downloadFailed("p", ptr(UrlError(UrlError::timedOut)))), false},
        {ptr(DownloadError::modelNotFound("p")), false},
        {ptr(DownloadError::htmlErrorResponse("p", "s")), false},
        {ptr(DownloadError::networkDisabled("o")), false},
        {ptr(DownloadError::modelMissing("r", {})), false},
        {ptr(DownloadError::invalidResponse()), false},
        {ptr(RetryPolicy::RetryAfterHint(ptr(DownloadError::rateLimited(429, "m")), 3)), false},
        {ptr(std::system_error(std::make_error_code(std::errc::operation_canceled))), false},
        {ptr(std::runtime_error("other")), false},
        {ptr(DomainError("NSCocoaErrorDomain", 3072, "cancelled")), false},
        {ptr(42), false},
    };
    int row = 0;
    for (const auto& [error, retryable] : cases) EXPECT_EQ(RetryPolicy::isRetryable(error), retryable) << row++;
}

TEST(RetryPolicyTest, CancellationsAlongTheCauseChain) {
    const auto urlCancel = ptr(UrlError(UrlError::cancelled));
    // A cancellation counts at any depth of the nested cause chain; in the Cocoa domain only code
    // 3072 counts, and the same code in the HTTP domain does not.
    const std::pair<std::exception_ptr, bool> cases[] = {
        {ptr(CancellationError()), true},
        {urlCancel, true},
        {ptr(std::system_error(std::make_error_code(std::errc::operation_canceled))), true},
        {causedBy(std::runtime_error("outer"), causedBy(std::runtime_error("middle"), urlCancel)), true},
        {causedBy(std::runtime_error("outer"), ptr(UrlError(UrlError::timedOut))), false},
        {ptr(UrlError(UrlError::timedOut)), false},
        {ptr(DownloadError::stalled("p", 1)), false},
        {ptr(DomainError("NSCocoaErrorDomain", 3072, "cancelled")), true},
        {causedBy(std::runtime_error("outer"), ptr(DomainError("NSCocoaErrorDomain", 3072, "cancelled"))), true},
        {ptr(DomainError("NSCocoaErrorDomain", 3071, "other")), false},
        {ptr(DomainError("HTTP", 3072, "status")), false},
        {ptr(42), false},
        {nullptr, false},
    };
    int row = 0;
    for (const auto& [error, cancellation] : cases) EXPECT_EQ(RetryPolicy::isCancellation(error), cancellation) << row++;
}

TEST(RetryPolicyTest, BacksOffOneTwoFourSecondsAndThrowsTheLastFailureUnchanged) {
    LogCapture logs;
    RecordingSleeper sleeper;
    int attempts = 0;
    try {
        // Four attempts with a base of 1.0 give waits of 1, 2 and 4 seconds, doubling each time,
        // with no wait after the last attempt.
        RetryPolicy::withRetry(
            "model.bin", 4, 1.0, logger,
            [&](int attempt) -> int {
                EXPECT_EQ(attempt, ++attempts);
                throw DownloadError::stalled("model.bin", attempt);
            },
            {}, sleeper.sleeper());
        FAIL();
    } catch (const DownloadError& error) {
        // The error from attempt 4 is the one thrown, not a wrapper around it.
        EXPECT_EQ(error.window(), 4);
    }
    EXPECT_EQ(attempts, 4);
    EXPECT_EQ(sleeper.waits, (std::vector<double>{1, 2, 4}));
    const auto lines = logs.lines();
    ASSERT_EQ(lines.size(), 3u);
    // One log line per retry, naming the attempt, the failure text and the coming wait.
    EXPECT_EQ(lines[0],
              "Download attempt 1 for model.bin failed: Download of model.bin stalled (no meaningful progress for "
              "1s); cancelled for retry.. Retrying in 1.0s.");
}

TEST(RetryPolicyTest, ReturnsTheFirstResult) {
    RecordingSleeper sleeper;
    const int result = RetryPolicy::withRetry(
        "x", 4, 1.0, logger,
        [](int attempt) {
            if (attempt < 3) throw UrlError(UrlError::networkConnectionLost);
            return attempt * 10;
        },
        {}, sleeper.sleeper());
    // Attempts 1 and 2 fail, so attempt 3 returns 30 after waits of 1 and 2 seconds.
    EXPECT_EQ(result, 30);
    EXPECT_EQ(sleeper.waits, (std::vector<double>{1, 2}));
}

TEST(RetryPolicyTest, HonoursRetryAfterUpToThirtySeconds) {
    struct Case {
        int failingAttempt;
        double hint;
        double wait;
        bool serverSuffix;
    };
    // The wait is the larger of the back-off and the hint, with the hint held to 30 seconds: 10
    // becomes 10 and 45 becomes 30; on attempt 3 a hint of 1.5 loses to the 4-second back-off, and
    // on attempt 2 a hint of 2 ties it; the log names the server only when the hint wins.
    const Case cases[] = {{1, 10, 10, true}, {1, 45, 30, true}, {3, 1.5, 4, false}, {2, 2, 2, false}};
    for (const auto& c : cases) {
        LogCapture logs;
        RecordingSleeper sleeper;
        RetryPolicy::withRetry(
            "f", 4, 1.0, logger,
            [&](int attempt) {
                if (attempt < c.failingAttempt) throw UrlError(UrlError::timedOut);
                if (attempt == c.failingAttempt) {
                    throw RetryPolicy::RetryAfterHint(std::make_exception_ptr(DownloadError::rateLimited(429, "m")),
                                                      c.hint);
                }
                return 0;
            },
            {}, sleeper.sleeper());
        ASSERT_FALSE(sleeper.waits.empty());
        EXPECT_DOUBLE_EQ(sleeper.waits.back(), c.wait) << c.hint;
        const auto last = logs.lines().back();
        EXPECT_EQ(last.find(" (server Retry-After)") != std::string::npos, c.serverSuffix) << last;
    }
}

TEST(RetryPolicyTest, NonRetryableAndSingleAttemptFailuresAreThrownAtOnceWithoutALogLine) {
    LogCapture logs;
    RecordingSleeper sleeper;
    int runs = 0;
    EXPECT_THROW(RetryPolicy::withRetry(
                     "x", 4, 1.0, logger,
                     [&](int) -> int {
                         ++runs;
                         // A hint around a non-retryable failure is unwrapped and its
                         // DownloadError is thrown at once.
                         throw RetryPolicy::RetryAfterHint(std::make_exception_ptr(DownloadError::modelNotFound("m")),
                                                           5);
                     },
                     {}, sleeper.sleeper()),
                 DownloadError);
    EXPECT_THROW(RetryPolicy::withRetry(
                     "x", 1, 1.0, logger,
                     [&](int) -> int {
                         ++runs;
                         throw UrlError(UrlError::timedOut);
                     },
                     {}, sleeper.sleeper()),
                 UrlError);
    EXPECT_THROW(RetryPolicy::withRetry(
                     "x", 4, 1.0, logger,
                     [&](int) -> int {
                         ++runs;
                         throw UrlError(UrlError::cancelled);
                     },
                     {}, sleeper.sleeper()),
                 UrlError);
    // Each of the three calls ran once, with no sleep and no log line.
    EXPECT_EQ(runs, 3);
    EXPECT_TRUE(sleeper.waits.empty());
    EXPECT_TRUE(logs.lines().empty());
}

TEST(RetryPolicyTest, CancelledBackOffStopsAtOnce) {
    std::stop_source stop;
    // The stop is requested before the first attempt, so the 1000-second back-off after it is cut
    // short and withRetry throws CancellationError in place of the timeout.
    stop.request_stop();
    int runs = 0;
    EXPECT_THROW(RetryPolicy::withRetry(
                     "x", 4, 1000.0, logger,
                     [&](int) -> int {
                         ++runs;
                         throw UrlError(UrlError::timedOut);
                     },
                     stop.get_token()),
                 CancellationError);
    EXPECT_EQ(runs, 1);
}
