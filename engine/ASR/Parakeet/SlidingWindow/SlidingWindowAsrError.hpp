/*
 * An exception type whose Kind tells callers, such as the manager's recovery switch, which failure
 * occurred, while the payload accessors expose the detail that kind carries. Instances come only
 * from the static factories because the constructor is private.
 */
#pragma once

#include "engine/Shared/AudioSampleSource.hpp"

#include <exception>
#include <stdexcept>
#include <string>

namespace tessaro {

// The sliding-window recogniser's own failures; what() is the user-facing text.
class SlidingWindowAsrError : public std::runtime_error {
public:
    // Branch on this rather than on what(); the text is for display only.
    enum class Kind {
        streamAlreadyExists,
        audioBufferProcessingFailed,
        audioConversionFailed,
        modelProcessingFailed,
        invalidConfiguration,
        modelsNotLoaded,
        bufferOverflow,
    };

    static SlidingWindowAsrError streamAlreadyExists(AudioSource source);
    static SlidingWindowAsrError audioBufferProcessingFailed(std::exception_ptr underlying);
    static SlidingWindowAsrError audioConversionFailed(std::exception_ptr underlying);
    static SlidingWindowAsrError modelProcessingFailed(std::exception_ptr underlying);
    static SlidingWindowAsrError invalidConfiguration(std::string message);
    static SlidingWindowAsrError modelsNotLoaded();
    static SlidingWindowAsrError bufferOverflow();

    Kind kind() const { return kind_; }
    // Meaningful only for streamAlreadyExists; other kinds report the default.
    AudioSource source() const { return source_; }
    // The text of invalidConfiguration.
    const std::string& message() const { return message_; }
    // The error the three wrapping kinds carry.
    std::exception_ptr underlying() const { return underlying_; }

private:
    SlidingWindowAsrError(Kind kind, const std::string& description);

    Kind kind_;
    // Microphone unless streamAlreadyExists set it.
    AudioSource source_ = AudioSource::microphone;
    std::string message_;
    std::exception_ptr underlying_;
};

// "microphone" or "system".
std::string name(AudioSource source);

}  // namespace tessaro
