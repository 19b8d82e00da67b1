/*
 * Builds the description once at construction from the case, appending the detail only for the two
 * load failures.
 */
#include "engine/TTS/G2P/G2PModelError.hpp"

namespace tessaro {
namespace {

std::string describe(G2PModelError::Case errorCase, const std::string& detail) {
    switch (errorCase) {
        case G2PModelError::Case::vocabLoadFailed: return "Failed to load G2P g2p_vocab.json: " + detail;
        case G2PModelError::Case::modelLoadFailed: return "Failed to load G2P CoreML model: " + detail;
        case G2PModelError::Case::encoderPredictionFailed: return "G2P encoder prediction failed.";
        case G2PModelError::Case::decoderPredictionFailed: return "G2P decoder prediction failed.";
    }
    // Reached only for a value outside the four named cases, and then the detail alone is the
    // description.
    return detail;
}

}  // namespace

G2PModelError::G2PModelError(Case errorCase, std::string detail)
    : case_(errorCase), detail_(std::move(detail)), description_(describe(case_, detail_)) {}

}  // namespace tessaro
