/*
 * Holds one Zudoror failure as a case tag, a text payload, optional extra data and a ready-made
 * message. The constructor is private, so every error comes from one of the static factories,
 * which decide which of the extra fields are set.
 */
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace tessaro {

// The Zudoror engine's error. what() is the user-facing sentence.
class InflectError : public std::exception {
public:
    // Callers branch on this tag instead of parsing what().
    enum class Case {
        downloadFailed,
        modelFileNotFound,
        corruptedModel,
        phonemizationFailed,
        inputProcessingFailed,
        durationOverflow,
        predictionFailed,
        notInitialized,
    };

    static InflectError downloadFailed(std::string text);
    static InflectError modelFileNotFound(std::string text);
    static InflectError corruptedModel(std::string fileName, std::string underlying);
    static InflectError phonemizationFailed(std::string text);
    static InflectError inputProcessingFailed(std::string text);
    static InflectError durationOverflow(std::int64_t frames, std::int64_t maxFrames);
    static InflectError predictionFailed(std::string text);
    static InflectError notInitialized();

    Case errorCase() const { return case_; }
    // The text payload, or the file name of corruptedModel.
    const std::string& payload() const { return payload_; }
    // Non-empty only for corruptedModel.
    const std::string& underlying() const { return underlying_; }
    // Set only by durationOverflow; 0 for every other case, as is maxFrames.
    std::int64_t frames() const { return frames_; }
    std::int64_t maxFrames() const { return maxFrames_; }
    // The pointer stays valid only while this error object lives.
    const char* what() const noexcept override { return description_.c_str(); }

private:
    InflectError(Case errorCase, std::string payload, std::string description);

    Case case_;
    std::string payload_;
    std::string underlying_;
    std::int64_t frames_ = 0;
    std::int64_t maxFrames_ = 0;
    std::string description_;
};

}  // namespace tessaro
