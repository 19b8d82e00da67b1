/*
 * Out-of-line helpers for the header's fallback loader. They turn any cancellation into a fresh
 * cancellation error, describe failures for messages, and pick the error that leaves once the
 * fallback attempt has failed too.
 */
#include "app/ParakeetPreparationFallback.hpp"

#include "app/ParakeetPreparationError.hpp"
#include "engine/Shared/Download/CancellationError.hpp"
#include "engine/Shared/Download/DownloadError.hpp"
#include "engine/Shared/Download/RetryPolicy.hpp"

namespace quenly {

void ParakeetPreparationFallback::throwIfCancellation(std::exception_ptr error) {
    if (tessaro::RetryPolicy::isCancellation(error)) throwCancelled();
}

void ParakeetPreparationFallback::throwCancelled() { throw tessaro::CancellationError(); }

std::string ParakeetPreparationFallback::describe(std::exception_ptr error) {
    return tessaro::describeError(error);
}

void ParakeetPreparationFallback::throwFallbackFailure(const std::string& primaryDescription,
                                                       std::exception_ptr failure) {
    throwIfCancellation(failure);
    try {
        std::rethrow_exception(failure);
    } catch (const ParakeetPreparationError& error) {
        // Only an insufficient-storage preparation error is rethrown as it is. Every other
        // fallback failure, other preparation kinds included, is folded into backendsUnavailable
        // together with the primary failure's description.
        if (error.kind() == ParakeetPreparationError::Kind::insufficientStorage) throw;
    } catch (...) {
    }
    throw ParakeetPreparationError::backendsUnavailable(primaryDescription, describe(failure));
}

}  // namespace quenly
