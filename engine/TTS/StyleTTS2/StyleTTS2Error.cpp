/*
 * Builds each StyleTTS2Error from a Case and a user-facing sentence made from the factory's
 * arguments. Every factory goes through the private constructor, so the Case and the text always
 * match.
 */
#include "engine/TTS/StyleTTS2/StyleTTS2Error.hpp"

#include "engine/TTS/StyleTTS2/StyleTTS2Constants.hpp"

#include <algorithm>

namespace tessaro {

StyleTTS2Error::StyleTTS2Error(Case errorCase, std::string description)
    : case_(errorCase), description_(std::move(description)) {}

StyleTTS2Error StyleTTS2Error::modelFileNotFound(std::string name) {
    return {Case::modelFileNotFound, "StyleTTS2 model file not found: " + name};
}

StyleTTS2Error StyleTTS2Error::corruptedModel(std::string name, std::string underlying) {
    return {Case::corruptedModel, "StyleTTS2 model appears corrupted: " + name + " (" + underlying + ")"};
}

StyleTTS2Error StyleTTS2Error::downloadFailed(std::string text) {
    return {Case::downloadFailed, "StyleTTS2 download failed: " + text};
}

StyleTTS2Error StyleTTS2Error::unsupportedReferenceAudio(std::string text) {
    return {Case::unsupportedReferenceAudio, "StyleTTS2 reference audio could not be loaded: " + text};
}

StyleTTS2Error StyleTTS2Error::textTooLong(int tokenCount, int maxLength) {
    // For example, textTooLong(300, 256) reads "Text produced 300 tokens; StyleTTS2 max bucket
    // holds 256."
    return {Case::textTooLong, "Text produced " + std::to_string(tokenCount) + " tokens; StyleTTS2 max bucket holds " +
                                   std::to_string(maxLength) + "."};
}

StyleTTS2Error StyleTTS2Error::noBucketAvailable(int tokenCount) {
    const auto& buckets = StyleTTS2Constants::bucketTokenSizes;
    // The largest bucket is read from bucketTokenSizes at call time, so the message follows that
    // array; with 64, 128 and 256 it says "max bucket = 256".
    const int largest = *std::max_element(buckets.begin(), buckets.end());
    return {Case::noBucketAvailable, "No StyleTTS2 token-axis bucket fits " + std::to_string(tokenCount) +
                                         " tokens (max bucket = " + std::to_string(largest) + ")."};
}

StyleTTS2Error StyleTTS2Error::phonemizationFailed(std::string text) {
    return {Case::phonemizationFailed, "StyleTTS2 phonemization failed: " + text};
}

StyleTTS2Error StyleTTS2Error::inferenceFailed(std::string stage, std::string underlying) {
    // The stage is spliced after the engine name, so one Case covers every model stage and the
    // message still names which one failed.
    return {Case::inferenceFailed, "StyleTTS2 " + stage + " inference failed: " + underlying};
}

StyleTTS2Error StyleTTS2Error::invalidTensorShape(std::string stage, std::string expected, std::string got) {
    // The expected and actual shapes are passed in as text and printed verbatim.
    return {Case::invalidTensorShape,
            "StyleTTS2 " + stage + " tensor shape mismatch: expected " + expected + ", got " + got};
}

StyleTTS2Error StyleTTS2Error::notInitialized() {
    // The message names initialize() as the call that must come first.
    return {Case::notInitialized, "StyleTTS2 manager has not been initialized. Call initialize() first."};
}

}  // namespace tessaro
