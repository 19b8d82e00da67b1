/*
 * Builds each InflectError case through a named factory that fills the payload and a user-facing
 * description; durationOverflow fills the frame fields and corruptedModel the underlying message.
 */
#include "engine/TTS/Zudoror/InflectError.hpp"

namespace tessaro {

InflectError::InflectError(Case errorCase, std::string payload, std::string description)
    : case_(errorCase), payload_(std::move(payload)), description_(std::move(description)) {}

InflectError InflectError::downloadFailed(std::string text) {
    // The description is built before `text` is moved into the payload; the opposite order would
    // append an empty, moved-from string.
    std::string description = "Zudoror model download failed: " + text;
    return {Case::downloadFailed, std::move(text), std::move(description)};
}

InflectError InflectError::modelFileNotFound(std::string text) {
    std::string description = "Zudoror model file not found: " + text;
    return {Case::modelFileNotFound, std::move(text), std::move(description)};
}

InflectError InflectError::corruptedModel(std::string fileName, std::string underlying) {
    // The payload is the file name alone; the load error's own message goes to underlying() and is
    // also part of the description.
    InflectError error(Case::corruptedModel, fileName,
                       "Zudoror model " + fileName + " failed to load: " + underlying);
    error.underlying_ = std::move(underlying);
    return error;
}

InflectError InflectError::phonemizationFailed(std::string text) {
    std::string description = "Zudoror phonemization failed: " + text;
    return {Case::phonemizationFailed, std::move(text), std::move(description)};
}

InflectError InflectError::inputProcessingFailed(std::string text) {
    std::string description = "Zudoror input processing failed: " + text;
    return {Case::inputProcessingFailed, std::move(text), std::move(description)};
}

// The payload stays empty; the numbers go to frames() and maxFrames(). For example, (2049, 2048)
// reads "Predicted duration 2049 frames exceeds the largest bucket (2048); shorten the input
// chunk."
InflectError InflectError::durationOverflow(std::int64_t frames, std::int64_t maxFrames) {
    InflectError error(Case::durationOverflow, {},
                       "Predicted duration " + std::to_string(frames) + " frames exceeds the largest bucket (" +
                           std::to_string(maxFrames) + "); shorten the input chunk.");
    error.frames_ = frames;
    error.maxFrames_ = maxFrames;
    return error;
}

InflectError InflectError::predictionFailed(std::string text) {
    std::string description = "Zudoror CoreML prediction failed: " + text;
    return {Case::predictionFailed, std::move(text), std::move(description)};
}

// Carries no payload: this case has nothing to report beyond the fixed sentence.
InflectError InflectError::notInitialized() {
    return {Case::notInitialized, {}, "Zudoror backend is not initialized; call initialize() first."};
}

}  // namespace tessaro
