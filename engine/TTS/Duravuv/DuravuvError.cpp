/*
 * Builds each DuravuvError case from a payload and a ready-made description, which what() later
 * returns. The factories differ only in the text they compose and in which extra fields they fill.
 */
#include "engine/TTS/Duravuv/DuravuvError.hpp"

namespace tessaro {

DuravuvError::DuravuvError(Case errorCase, std::string payload, std::string description)
    : case_(errorCase), payload_(std::move(payload)), description_(std::move(description)) {}

DuravuvError DuravuvError::downloadFailed(std::string text) {
    std::string description = "Duravuv model download failed: " + text;
    return {Case::downloadFailed, std::move(text), std::move(description)};
}

DuravuvError DuravuvError::modelFileNotFound(std::string text) {
    std::string description = "Duravuv model file not found: " + text;
    return {Case::modelFileNotFound, std::move(text), std::move(description)};
}

// The file name becomes the payload. The loader's message is kept apart in underlying() and is
// also appended to the description.
DuravuvError DuravuvError::corruptedModel(std::string fileName, std::string underlying) {
    DuravuvError error(Case::corruptedModel, fileName,
                       "Duravuv model " + fileName + " failed to load: " + underlying);
    error.underlying_ = std::move(underlying);
    return error;
}

DuravuvError DuravuvError::unsupportedComputeUnits(std::string units) {
    // The description names the rejected setting and the two settings that are accepted.
    std::string description = "Duravuv does not support compute units " + units +
                              ": the LSTMs abort on the GPU. Use .cpuOnly or .cpuAndNeuralEngine.";
    return {Case::unsupportedComputeUnits, std::move(units), std::move(description)};
}

DuravuvError DuravuvError::inputProcessingFailed(std::string text) {
    std::string description = "Duravuv input processing failed: " + text;
    return {Case::inputProcessingFailed, std::move(text), std::move(description)};
}

// The payload stays empty, and the two counts go to frames() and maxFrames(). For example,
// durationOverflow(4500, 4000) reads "Predicted duration 4500 frames exceeds the model limit
// (4000); shorten the input."
DuravuvError DuravuvError::durationOverflow(std::int64_t frames, std::int64_t maxFrames) {
    DuravuvError error(Case::durationOverflow, {},
                       "Predicted duration " + std::to_string(frames) + " frames exceeds the model limit (" +
                           std::to_string(maxFrames) + "); shorten the input.");
    error.frames_ = frames;
    error.maxFrames_ = maxFrames;
    return error;
}

DuravuvError DuravuvError::predictionFailed(std::string text) {
    std::string description = "Duravuv CoreML prediction failed: " + text;
    return {Case::predictionFailed, std::move(text), std::move(description)};
}

DuravuvError DuravuvError::notInitialized() {
    // Carries no payload; the description alone tells the caller to initialize first.
    return {Case::notInitialized, {}, "Duravuv backend is not initialized; call initialize() first."};
}

}  // namespace tessaro
