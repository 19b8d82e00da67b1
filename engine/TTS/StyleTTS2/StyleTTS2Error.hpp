/*
 * Declares the engine's exception, which carries a Case for code to branch on and a prebuilt
 * message that what() returns. The constructor is private, so the only way to make an error is
 * through the static factories.
 */
#pragma once

#include <exception>
#include <string>

namespace tessaro {

// The StyleTTS2 engine's error. what() is the user-facing sentence.
class StyleTTS2Error : public std::exception {
public:
    // Callers can tell failures apart by this value without parsing the message text.
    enum class Case {
        modelFileNotFound,
        corruptedModel,
        downloadFailed,
        unsupportedReferenceAudio,
        textTooLong,
        noBucketAvailable,
        phonemizationFailed,
        inferenceFailed,
        invalidTensorShape,
        notInitialized,
    };

    static StyleTTS2Error modelFileNotFound(std::string name);
    static StyleTTS2Error corruptedModel(std::string name, std::string underlying);
    static StyleTTS2Error downloadFailed(std::string text);
    static StyleTTS2Error unsupportedReferenceAudio(std::string text);
    static StyleTTS2Error textTooLong(int tokenCount, int maxLength);
    static StyleTTS2Error noBucketAvailable(int tokenCount);
    static StyleTTS2Error phonemizationFailed(std::string text);
    static StyleTTS2Error inferenceFailed(std::string stage, std::string underlying);
    static StyleTTS2Error invalidTensorShape(std::string stage, std::string expected, std::string got);
    static StyleTTS2Error notInitialized();

    Case errorCase() const { return case_; }
    // The pointer refers into description_ and stays valid only while this error object lives.
    const char* what() const noexcept override { return description_.c_str(); }

private:
    // This is private so that each Case is created only with its own message.
    StyleTTS2Error(Case errorCase, std::string description);

    Case case_;
    std::string description_;
};

}  // namespace tessaro
