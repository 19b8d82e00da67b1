/*
 * Builds each multilingual G2P error's message once, at construction, from its case, adding the
 * detail only for a model load failure.
 */
#include "engine/TTS/G2P/MultilingualG2PError.hpp"

namespace tessaro {
namespace {

std::string describe(MultilingualG2PError::Case errorCase, const std::string& detail) {
    switch (errorCase) {
        case MultilingualG2PError::Case::modelLoadFailed: return "Failed to load multilingual G2P CoreML model: " + detail;
        case MultilingualG2PError::Case::encoderPredictionFailed: return "Multilingual G2P encoder prediction failed.";
        case MultilingualG2PError::Case::decoderPredictionFailed: return "Multilingual G2P decoder prediction failed.";
    }
    // Reached only for a value outside the three enumerators, such as one cast from an integer,
    // and then the detail alone is the message.
    return detail;
}

}  // namespace

// describe reads detail_, not the moved-from parameter, and it can do so because case_ and detail_
// are declared before description_ and so are set first.
MultilingualG2PError::MultilingualG2PError(Case errorCase, std::string detail)
    : case_(errorCase), detail_(std::move(detail)), description_(describe(case_, detail_)) {}

}  // namespace tessaro
