/*
 * Builds each error kind with a prefixed description, which becomes what(), and stores that kind's
 * extra payload. streamAlreadyExists keeps the source, the three wrapping kinds keep the
 * underlying exception, and invalidConfiguration keeps the bare message. Fields a kind does not
 * set keep their defaults: microphone, an empty message and a null exception.
 */
#include "engine/ASR/Parakeet/SlidingWindow/SlidingWindowAsrError.hpp"

#include "engine/Shared/Download/DownloadError.hpp"

namespace tessaro {

// Any source other than microphone is named "system".
std::string name(AudioSource source) { return source == AudioSource::microphone ? "microphone" : "system"; }

SlidingWindowAsrError::SlidingWindowAsrError(Kind kind, const std::string& description)
    : std::runtime_error(description), kind_(kind) {}

SlidingWindowAsrError SlidingWindowAsrError::streamAlreadyExists(AudioSource source) {
    SlidingWindowAsrError error(Kind::streamAlreadyExists, "A stream already exists for source: " + name(source));
    error.source_ = source;
    return error;
}

SlidingWindowAsrError SlidingWindowAsrError::audioBufferProcessingFailed(std::exception_ptr underlying) {
    SlidingWindowAsrError error(Kind::audioBufferProcessingFailed,
                                "Audio buffer processing failed: " + describeError(underlying));
    // The original exception is kept so callers can rethrow or inspect it, not only read the
    // flattened text.
    error.underlying_ = underlying;
    return error;
}

SlidingWindowAsrError SlidingWindowAsrError::audioConversionFailed(std::exception_ptr underlying) {
    SlidingWindowAsrError error(Kind::audioConversionFailed, "Audio conversion failed: " + describeError(underlying));
    error.underlying_ = underlying;
    return error;
}

SlidingWindowAsrError SlidingWindowAsrError::modelProcessingFailed(std::exception_ptr underlying) {
    SlidingWindowAsrError error(Kind::modelProcessingFailed, "Model processing failed: " + describeError(underlying));
    error.underlying_ = underlying;
    return error;
}

SlidingWindowAsrError SlidingWindowAsrError::invalidConfiguration(std::string message) {
    SlidingWindowAsrError error(Kind::invalidConfiguration, "Invalid configuration: " + message);
    // The message is stored without the prefix: for "chunk" what() is "Invalid configuration:
    // chunk" and message() is "chunk".
    error.message_ = std::move(message);
    return error;
}

// The two kinds without a payload return directly, since no field needs setting after
// construction.
SlidingWindowAsrError SlidingWindowAsrError::modelsNotLoaded() {
    return SlidingWindowAsrError(Kind::modelsNotLoaded, "ASR models have not been loaded");
}

SlidingWindowAsrError SlidingWindowAsrError::bufferOverflow() {
    return SlidingWindowAsrError(Kind::bufferOverflow, "Audio buffer overflow occurred");
}

}  // namespace tessaro
