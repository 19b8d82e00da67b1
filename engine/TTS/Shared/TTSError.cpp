/*
 * Builds each TTSError's what() text once, at construction, from its case and payload.
 */
#include "engine/TTS/Shared/TTSError.hpp"

namespace tessaro {
namespace {

// The return after the switch covers a Case value outside the named enumerators.
std::string describe(TTSError::Case errorCase, const std::string& payload) {
    switch (errorCase) {
        case TTSError::Case::downloadFailed: return "Download failed: " + payload;
        case TTSError::Case::corruptedModel: return "Model " + payload + " is corrupted";
        case TTSError::Case::modelNotFound: return "Model " + payload + " not found";
        case TTSError::Case::processingFailed: return "Processing failed: " + payload;
    }
    return payload;
}

}  // namespace

// The description reads payload_, not payload, because payload was already moved. This relies on
// payload_ being declared before description_.
TTSError::TTSError(Case errorCase, std::string payload)
    : case_(errorCase), payload_(std::move(payload)), description_(describe(case_, payload_)) {}

}  // namespace tessaro
