/*
 * Builds each LuxTtsError case through its own static factory, which pairs the case with a
 * payload, an optional underlying cause and a prefixed sentence that what() returns. Every factory
 * goes through the private constructor. Only degenerateDuration fills the two count fields, which
 * it sets after construction; every other case leaves them at 0.
 */
#include "engine/TTS/LuxTTS/LuxTtsError.hpp"

namespace tessaro {

LuxTtsError::LuxTtsError(Case errorCase, std::string payload, std::string underlying, std::string description)
    : case_(errorCase), payload_(std::move(payload)), underlying_(std::move(underlying)),
      description_(std::move(description)) {}

LuxTtsError LuxTtsError::downloadFailed(std::string message) {
    // The sentence is concatenated from `message` before the return moves it into the payload, so
    // the payload and the description both hold the text.
    std::string description = "LuxTTS model download failed: " + message;
    return {Case::downloadFailed, std::move(message), {}, std::move(description)};
}

LuxTtsError LuxTtsError::modelFileNotFound(std::string fileName) {
    std::string description = "LuxTTS model file not found: " + fileName;
    return {Case::modelFileNotFound, std::move(fileName), {}, std::move(description)};
}

// The file name becomes the payload and the loader's message the underlying cause; for file "a"
// and cause "b" what() reads "LuxTTS model a failed to load: b".
LuxTtsError LuxTtsError::corruptedModel(std::string fileName, std::string underlying) {
    std::string description = "LuxTTS model " + fileName + " failed to load: " + underlying;
    return {Case::corruptedModel, std::move(fileName), std::move(underlying), std::move(description)};
}

LuxTtsError LuxTtsError::tokenizerFailed(std::string message) {
    std::string description = "LuxTTS tokenizer failure: " + message;
    return {Case::tokenizerFailed, std::move(message), {}, std::move(description)};
}

LuxTtsError LuxTtsError::invalidPromptAudio(std::string message) {
    std::string description = "LuxTTS prompt audio invalid: " + message;
    return {Case::invalidPromptAudio, std::move(message), {}, std::move(description)};
}

LuxTtsError LuxTtsError::inputTooLong(std::string message) {
    std::string description = "LuxTTS input exceeds the fixed CoreML shape bucket: " + message;
    return {Case::inputTooLong, std::move(message), {}, std::move(description)};
}

// Has no payload or underlying cause: the two counts go into their own fields and into the
// sentence. For example, 5 and 8 give "features length 5 < token count 8".
LuxTtsError LuxTtsError::degenerateDuration(std::int64_t featuresLength, std::int64_t tokensCount) {
    LuxTtsError error(Case::degenerateDuration, {}, {},
                      "LuxTTS duration estimate is degenerate: features length " + std::to_string(featuresLength) +
                          " < token count " + std::to_string(tokensCount) +
                          " yields < 1 frame per token, which would collapse every frame onto the pad slot "
                          "(prompt too short or too many tokens)");
    error.featuresLength_ = featuresLength;
    error.tokensCount_ = tokensCount;
    return error;
}

LuxTtsError LuxTtsError::inferenceFailed(std::string stage, std::string underlying) {
    std::string description = "LuxTTS inference failed at " + stage + ": " + underlying;
    return {Case::inferenceFailed, std::move(stage), std::move(underlying), std::move(description)};
}

// Payload and cause stay empty, so only errorCase() tells this case apart from the others.
LuxTtsError LuxTtsError::notInitialized() {
    return {Case::notInitialized, {}, {}, "LuxTTS is not initialized. Call initialize() first."};
}

}  // namespace tessaro
