/*
 * Builds the text of a Sortformer error by prefixing the carried message with a fixed label for
 * its case. The not-initialized and invalid-audio cases ignore the message and give a fixed
 * sentence instead. The constructor hands that text to std::runtime_error, so what() returns it.
 */
#include "engine/Diarizer/Sortformer/SortformerError.hpp"

namespace tessaro {

SortformerError::SortformerError(Case errorCase, std::string message)
    : std::runtime_error(description(errorCase, message)), case_(errorCase), message_(std::move(message)) {}

std::string SortformerError::description(Case errorCase, const std::string& message) {
    switch (errorCase) {
        case Case::modelLoadFailed: return "Failed to load Sortformer model: " + message;
        case Case::preprocessorFailed: return "Preprocessor failed: " + message;
        case Case::inferenceFailed: return "Inference failed: " + message;
        case Case::invalidState: return "Invalid state: " + message;
        case Case::configurationError: return "Configuration error: " + message;
        case Case::insufficientChunkLength: return "Insufficient chunk length: " + message;
        case Case::insufficientPredsLength: return "Insufficient preds length: " + message;
        case Case::notInitialized: return "Sortformer diarizer not initialized. Call initialize() first.";
        case Case::invalidAudioData: return "Invalid audio data provided.";
    }
    // Reached only for a value outside the enumerators, which yields an empty description.
    return {};
}

}  // namespace tessaro
