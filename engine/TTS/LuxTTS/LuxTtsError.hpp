/*
 * Declares the error type LuxTTS code throws. It has a closed set of cases, one static factory per
 * case, and read-only accessors. The constructor is private, so every instance comes from a
 * factory, and that factory fixes the sentence what() returns.
 */
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace tessaro {

// The one error every LuxTTS component throws. what() is the user-facing sentence.
class LuxTtsError : public std::exception {
public:
    enum class Case {
        downloadFailed,
        modelFileNotFound,
        corruptedModel,
        tokenizerFailed,
        invalidPromptAudio,
        inputTooLong,
        degenerateDuration,
        inferenceFailed,
        notInitialized,
    };

    static LuxTtsError downloadFailed(std::string message);
    static LuxTtsError modelFileNotFound(std::string fileName);
    static LuxTtsError corruptedModel(std::string fileName, std::string underlying);
    static LuxTtsError tokenizerFailed(std::string message);
    static LuxTtsError invalidPromptAudio(std::string message);
    static LuxTtsError inputTooLong(std::string message);
    static LuxTtsError degenerateDuration(std::int64_t featuresLength, std::int64_t tokensCount);
    static LuxTtsError inferenceFailed(std::string stage, std::string underlying);
    static LuxTtsError notInitialized();

    Case errorCase() const { return case_; }
    // The message, the file name of the two model cases, or the stage.
    const std::string& payload() const { return payload_; }
    // Set only by corruptedModel and inferenceFailed; empty for the other cases.
    const std::string& underlying() const { return underlying_; }
    // These counts are set only by degenerateDuration and stay 0 for every other case.
    std::int64_t featuresLength() const { return featuresLength_; }
    std::int64_t tokensCount() const { return tokensCount_; }
    // The pointer refers to description_ and lives only as long as this error object.
    const char* what() const noexcept override { return description_.c_str(); }

private:
    LuxTtsError(Case errorCase, std::string payload, std::string underlying, std::string description);

    Case case_;
    std::string payload_;
    std::string underlying_;
    std::int64_t featuresLength_ = 0;
    std::int64_t tokensCount_ = 0;
    std::string description_;
};

}  // namespace tessaro
