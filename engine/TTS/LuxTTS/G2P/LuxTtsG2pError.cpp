/*
 * Builds the tokenizerFailed error, keeping the bare message and a prefixed description for
 * what().
 */
#include "engine/TTS/LuxTTS/G2P/LuxTtsG2pError.hpp"

namespace tessaro {

LuxTtsG2pError::LuxTtsG2pError(Case errorCase, std::string message, std::string description)
    : case_(errorCase), message_(std::move(message)), description_(std::move(description)) {}

LuxTtsG2pError LuxTtsG2pError::tokenizerFailed(std::string message) {
    // The description is built before message is moved into the error.
    std::string description = "LuxTTS tokenizer failure: " + message;
    return LuxTtsG2pError(Case::tokenizerFailed, std::move(message), std::move(description));
}

}  // namespace tessaro
