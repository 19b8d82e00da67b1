/*
 * Decides which failures earn another attempt and how long to wait first. Retryable are listed
 * transient URL errors and download errors for rate limits, stalls, invalid artifacts, or failures
 * caused by HTTP 5xx. Any other error, including an unwrapped RetryAfterHint, is final.
 * delayBeforeRetry doubles minBackoff per attempt, lets a larger server hint capped at 30 seconds
 * replace it, and logs the wait. isCancellation walks the nested-exception chain; taskSleep waits
 * until a timeout or a stop request.
 */
#include "engine/Shared/Download/RetryPolicy.hpp"

#include "engine/Shared/Download/CancellationError.hpp"
#include "engine/Shared/Download/DownloadError.hpp"
#include "platform/net/UrlError.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>

namespace tessaro {
namespace {

using platform::net::DomainError;
using platform::net::UrlError;

// In seconds; a server asking for longer waits only this long.
constexpr double retryAfterCap = 30;
// The Cocoa error of an operation the user cancelled.
constexpr std::string_view cocoaDomain = "NSCocoaErrorDomain";
constexpr int userCancelledCode = 3072;

bool isTransientUrlCode(int code) {
    static constexpr int transient[] = {
        UrlError::timedOut,         UrlError::cannotConnectToHost,    UrlError::cannotFindHost,
        UrlError::networkConnectionLost, UrlError::notConnectedToInternet, UrlError::dnsLookupFailed,
        UrlError::secureConnectionFailed, UrlError::resourceUnavailable,
    };
    return std::find(std::begin(transient), std::end(transient), code) != std::end(transient);
}

// Only an HTTP domain error with status 500 to 599 counts; a null pointer or any other error does
// not.
bool isServerError(std::exception_ptr underlying) {
    if (!underlying) return false;
    try {
        std::rethrow_exception(underlying);
    } catch (const DomainError& error) {
        return error.domain() == "HTTP" && error.code() >= 500 && error.code() <= 599;
    } catch (...) {
        return false;
    }
}

bool isRetryableDownloadError(const DownloadError& error) {
    switch (error.kind()) {
        case DownloadError::Kind::rateLimited:
        case DownloadError::Kind::stalled:
        case DownloadError::Kind::invalidArtifact: return true;
        // A general failure retries only when its cause was a server-side HTTP error.
        case DownloadError::Kind::downloadFailed: return isServerError(error.underlying());
        default: return false;
    }
}

// Whether this one error, without what caused it, is a cancellation.
bool isCancellationItself(const std::exception& error) {
    // Both domain and code must match: a URL-layer cancellation or the Cocoa user-cancelled code.
    if (const auto* domain = dynamic_cast<const DomainError*>(&error)) {
        return (domain->domain() == UrlError::domainName && domain->code() == UrlError::cancelled) ||
               (domain->domain() == cocoaDomain && domain->code() == userCancelledCode);
    }
    if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
        return system->code() == std::errc::operation_canceled;
    }
    return false;
}

std::string formatSeconds(double seconds) {
    char text[64];
    // One decimal for the log, e.g. 3.14159 prints as 3.1.
    std::snprintf(text, sizeof text, "%.1f", seconds);
    return text;
}

}  // namespace

RetryPolicy::RetryAfterHint::RetryAfterHint(std::exception_ptr underlying, double retryAfter)
    : std::runtime_error(describeError(underlying)), underlying_(underlying), retryAfter_(retryAfter) {}

void RetryPolicy::taskSleep(std::chrono::nanoseconds duration, std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    // The predicate is always false, so the wait ends only on timeout or a stop request.
    wake.wait_for(lock, stop, duration, [] { return false; });
    // A stop requested before or during the wait becomes a cancellation instead of a return.
    if (stop.stop_requested()) throw CancellationError();
}

bool RetryPolicy::isRetryable(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const RetryAfterHint&) {
        return false;
    } catch (const DomainError& urlError) {
        return urlError.domain() == UrlError::domainName && isTransientUrlCode(urlError.code());
    } catch (const DownloadError& downloadError) {
        return isRetryableDownloadError(downloadError);
    } catch (...) {
        return false;
    }
}

bool RetryPolicy::isCancellation(std::exception_ptr error) {
    // The causes form a chain through std::nested_exception, which cannot loop.
    while (error) {
        try {
            std::rethrow_exception(error);
        } catch (const CancellationError&) {
            return true;
        } catch (const std::exception& current) {
            if (isCancellationItself(current)) return true;
            const auto* nested = dynamic_cast<const std::nested_exception*>(&current);
            // Only exceptions deriving from std::nested_exception carry a cause; the walk ends at
            // the first link without one.
            error = nested ? nested->nested_ptr() : nullptr;
        } catch (...) {
            // A thrown value that is not a std::exception is not a cancellation and has no
            // readable cause.
            return false;
        }
    }
    return false;
}

std::optional<std::chrono::nanoseconds> RetryPolicy::delayBeforeRetry(std::string_view label, int attempt,
                                                                      int maxAttempts, double minBackoff,
                                                                      const AppLogger& logger,
                                                                      std::exception_ptr error,
                                                                      std::optional<double> hint) {
    // Attempts count from 1, so maxAttempts 3 allows two retries.
    if (attempt >= maxAttempts || !isRetryable(error)) return std::nullopt;
    // Example: minBackoff 0.5 gives 0.5, 1 and 2 seconds for attempts 1, 2 and 3.
    const double backoff = minBackoff * std::pow(2.0, attempt - 1);
    const double capped = hint ? std::min(*hint, retryAfterCap) : 0.0;
    // Without a hint, capped is 0 and backoff wins. With hint 45 (capped to 30) and backoff 2, the
    // wait is 30.
    const double delay = backoff <= capped ? capped : backoff;
    logger.warning("Download attempt " + std::to_string(attempt) + " for " + std::string(label) +
                   " failed: " + describeError(error) + ". Retrying in " + formatSeconds(delay) + "s" +
                   (backoff < capped ? " (server Retry-After)" : "") + ".");
    // Seconds become nanoseconds, truncating any fraction below one.
    return std::chrono::nanoseconds(static_cast<std::int64_t>(delay * 1e9));
}

}  // namespace tessaro
