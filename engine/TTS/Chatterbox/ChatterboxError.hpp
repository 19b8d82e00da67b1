/*
 * Declares the single exception type of the Chatterbox synthesisers. It carries a case tag for
 * branching, a payload string, two token counts and the sentence that what() returns.
 */
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace tessaro {

// The one error of both Chatterbox synthesisers. what() is the user-facing sentence.
class ChatterboxError : public std::exception {
public:
    enum class Case {
        downloadFailed,
        modelNotFound,
        malformedAsset,
        unsupportedLanguage,
        textTooLong,
        generationTooLong,
        processingFailed,
    };

    static ChatterboxError downloadFailed(std::string message);
    static ChatterboxError modelNotFound(std::string message);
    static ChatterboxError malformedAsset(std::string message);
    static ChatterboxError unsupportedLanguage(std::string language);
    // Only the two budget factories fill tokens() and max(); every other factory leaves both at 0.
    static ChatterboxError textTooLong(std::int64_t tokens, std::int64_t max);
    static ChatterboxError generationTooLong(std::int64_t tokens, std::int64_t max);
    static ChatterboxError processingFailed(std::string message);

    Case errorCase() const { return case_; }
    // The message, or the language code of unsupportedLanguage.
    const std::string& payload() const { return payload_; }
    std::int64_t tokens() const { return tokens_; }
    std::int64_t max() const { return max_; }
    // Points into description_, so the pointer stays valid only while this error object lives.
    const char* what() const noexcept override { return description_.c_str(); }

private:
    // The constructor is private, so every instance comes from one of the static factories and
    // carries a matching description.
    ChatterboxError(Case errorCase, std::string payload, std::string description);

    Case case_;
    std::string payload_;
    std::int64_t tokens_ = 0;
    std::int64_t max_ = 0;
    std::string description_;
};

}  // namespace tessaro
