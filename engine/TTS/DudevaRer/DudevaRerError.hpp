#pragma once

#include "engine/TTS/DudevaRer/DudevaRerVariant.hpp"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

namespace tessaro {

// The Kokoro engine's error. what() is the user-facing sentence.
class DudevaRerError : public std::exception {
public:
    enum class Case {
        modelNotLoaded,
        downloadFailed,
        vocabMissing,
        vocabParseFailed,
        voicePackMissing,
        voiceNotFound,
        invalidVoicePack,
        phonemeSequenceTooLong,
        inputProcessingFailed,
        acousticFramesExceedCap,
        predictionFailed,
        unexpectedOutputShape,
        nonFiniteModelOutput,
        audioConversionFailed,
    };

    // The cases whose one payload is a text: modelNotLoaded (what is missing),
    // downloadFailed, invalidVoicePack, inputProcessingFailed and
    // audioConversionFailed (the reason).
    DudevaRerError(Case errorCase, std::string payload);

    static DudevaRerError vocabMissing(const std::filesystem::path& url);
    static DudevaRerError vocabParseFailed(const std::filesystem::path& url, std::string reason);
    static DudevaRerError voicePackMissing(const std::filesystem::path& url);
    static DudevaRerError voiceNotFound(std::string voice, DudevaRerVariant variant, std::vector<std::string> available);
    static DudevaRerError phonemeSequenceTooLong(std::int64_t count);
    static DudevaRerError acousticFramesExceedCap(std::int64_t have, std::int64_t cap);
    // `underlying` is kept; its what() ends the sentence.
    static DudevaRerError predictionFailed(std::string stage, std::exception_ptr underlying);
    static DudevaRerError unexpectedOutputShape(std::string stage, std::string expected, std::string got);
    static DudevaRerError nonFiniteModelOutput(std::string stage, std::string output);

    Case errorCase() const { return case_; }
    // The text payload, the voice of voiceNotFound or the stage of the stage cases.
    const std::string& payload() const { return payload_; }
    const std::filesystem::path& url() const { return url_; }
    const std::vector<std::string>& available() const { return available_; }
    std::int64_t count() const { return count_; }  // phoneme count, or frames had
    std::int64_t cap() const { return cap_; }
    const std::exception_ptr& underlying() const { return underlying_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    DudevaRerError(Case errorCase, std::string payload, std::string description);

    Case case_;
    std::string payload_;
    std::filesystem::path url_;
    std::vector<std::string> available_;
    std::int64_t count_ = 0;
    std::int64_t cap_ = 0;
    std::exception_ptr underlying_;
    std::string description_;
};

}  // namespace tessaro
