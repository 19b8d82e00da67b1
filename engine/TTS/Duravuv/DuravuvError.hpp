/*
 * Declares the Duravuv engine's exception: one Case value per failure kind, a static factory for
 * each case, and accessors for the payload and for the extra fields that some cases carry. The
 * constructor is private, so every error comes from a factory.
 */
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace tessaro {

// The Duravuv engine's error. what() is the user-facing sentence.
class DuravuvError : public std::exception {
public:
    enum class Case {
        downloadFailed,
        modelFileNotFound,
        corruptedModel,
        unsupportedComputeUnits,
        inputProcessingFailed,
        durationOverflow,
        predictionFailed,
        notInitialized,
    };

    static DuravuvError downloadFailed(std::string text);
    static DuravuvError modelFileNotFound(std::string text);
    static DuravuvError corruptedModel(std::string fileName, std::string underlying);
    static DuravuvError unsupportedComputeUnits(std::string units);
    static DuravuvError inputProcessingFailed(std::string text);
    static DuravuvError durationOverflow(std::int64_t frames, std::int64_t maxFrames);
    static DuravuvError predictionFailed(std::string text);
    static DuravuvError notInitialized();

    Case errorCase() const { return case_; }
    // The text payload, or the file name of corruptedModel.
    const std::string& payload() const { return payload_; }
    // Filled only by corruptedModel; it stays empty for every other case.
    const std::string& underlying() const { return underlying_; }
    // frames() and maxFrames() are set only by durationOverflow and read 0 for every other case.
    std::int64_t frames() const { return frames_; }
    std::int64_t maxFrames() const { return maxFrames_; }
    // The pointer stays valid only while this error object lives.
    const char* what() const noexcept override { return description_.c_str(); }

private:
    DuravuvError(Case errorCase, std::string payload, std::string description);

    Case case_;
    std::string payload_;
    std::string underlying_;
    std::int64_t frames_ = 0;
    std::int64_t maxFrames_ = 0;
    std::string description_;
};

}  // namespace tessaro
