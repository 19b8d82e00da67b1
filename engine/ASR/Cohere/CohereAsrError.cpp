/*
 * Builds the error's what() text by prefixing the case's label to the message.
 */
#include "engine/ASR/Cohere/CohereAsrError.hpp"

namespace tessaro {

CohereAsrError::CohereAsrError(Case errorCase, std::string message)
    : std::runtime_error(description(errorCase, message)), case_(errorCase), message_(std::move(message)) {}

std::string CohereAsrError::description(Case errorCase, const std::string& message) {
    switch (errorCase) {
        case Case::modelNotFound: return "Model not found: " + message;
        case Case::encodingFailed: return "Encoding failed: " + message;
        case Case::decodingFailed: return "Decoding failed: " + message;
        case Case::invalidInput: return "Invalid input: " + message;
        case Case::generationFailed: return "Generation failed: " + message;
    }
    // Reached only for a value outside the enum, and the message goes out unprefixed.
    return message;
}

}  // namespace tessaro
