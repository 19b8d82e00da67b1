/*
 * Builds the ChatterboxError values thrown by both Chatterbox synthesisers. Each factory composes
 * the user-facing sentence from its arguments and passes it, with the case and a payload, to the
 * private constructor. The two budget factories leave the payload empty and instead record the
 * token count and its limit in separate fields.
 */
#include "engine/TTS/Chatterbox/ChatterboxError.hpp"

#include "engine/TTS/Chatterbox/ChatterboxConstants.hpp"

#include <cstdio>

namespace tessaro {
namespace {

// Joins the supported language codes with ", " in the set's iteration order for the
// unsupportedLanguage sentence; an empty set gives an empty string.
std::string supportedList() {
    std::string text;
    for (const auto& code : ChatterboxConstants::supportedLanguages()) {  // a sorted set
        if (!text.empty()) text += ", ";
        text += code;
    }
    return text;
}

// Formats with one decimal place, rounding as printf does, so 19.64 becomes "19.6".
std::string oneDecimal(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f", value);
    return buffer;
}

}  // namespace

ChatterboxError::ChatterboxError(Case errorCase, std::string payload, std::string description)
    : case_(errorCase), payload_(std::move(payload)), description_(std::move(description)) {}

ChatterboxError ChatterboxError::downloadFailed(std::string message) {
    // The sentence is built from message before message is moved into the payload, so both hold
    // the same text.
    std::string description = "Chatterbox download failed: " + message;
    return {Case::downloadFailed, std::move(message), std::move(description)};
}

ChatterboxError ChatterboxError::modelNotFound(std::string message) {
    std::string description = "Chatterbox model not found: " + message;
    return {Case::modelNotFound, std::move(message), std::move(description)};
}

ChatterboxError ChatterboxError::malformedAsset(std::string message) {
    std::string description = "Chatterbox asset is malformed: " + message;
    return {Case::malformedAsset, std::move(message), std::move(description)};
}

ChatterboxError ChatterboxError::unsupportedLanguage(std::string language) {
    std::string description = "Chatterbox language '" + language +
                              "' is not supported by the Tessaro frontend yet "
                              "(needs language-specific text preprocessing). Supported: " +
                              supportedList();
    return {Case::unsupportedLanguage, std::move(language), std::move(description)};
}

ChatterboxError ChatterboxError::textTooLong(std::int64_t tokens, std::int64_t max) {
    // The payload stays empty; the count and the limit go into tokens_ and max_ so callers need
    // not parse the sentence. For example, 480 tokens against a max of 451 reads "Text tokenizes
    // to 480 BPE tokens but the usable budget is 451 …".
    ChatterboxError error(Case::textTooLong, {},
                          "Text tokenizes to " + std::to_string(tokens) + " BPE tokens but the usable budget is " +
                              std::to_string(max) +
                              " (the prefill window minus the voice's conditioning); split the text");
    error.tokens_ = tokens;
    error.max_ = max;
    return error;
}

ChatterboxError ChatterboxError::generationTooLong(std::int64_t tokens, std::int64_t max) {
    ChatterboxError error(
        Case::generationTooLong, {},
        "Generated " + std::to_string(tokens) + " speech tokens but the usable budget is " + std::to_string(max) +
            " \u2248 " + oneDecimal(static_cast<double>(max) / 25.0) +
            " s of audio (the flow bucket minus the voice's prompt tokens); split the text "
            "or load ChatterboxNanoOutputCapacity.extended (Nano only)");
    error.tokens_ = tokens;
    error.max_ = max;
    return error;
}

ChatterboxError ChatterboxError::processingFailed(std::string message) {
    std::string description = "Chatterbox synthesis failed: " + message;
    return {Case::processingFailed, std::move(message), std::move(description)};
}

}  // namespace tessaro
