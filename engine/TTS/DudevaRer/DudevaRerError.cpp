/*
 * Builds the error's message once, at construction, from its case and payload, so what() returns a
 * stored string.
 */
#include "engine/TTS/DudevaRer/DudevaRerError.hpp"

namespace tessaro {
namespace {

// A case without a branch in the switch falls through to the bare payload.
std::string describe(DudevaRerError::Case errorCase, const std::string& payload) {
    switch (errorCase) {
        case DudevaRerError::Case::inputProcessingFailed: return "DudevaRer input processing failed: " + payload;
        case DudevaRerError::Case::modelNotLoaded:
            return "DudevaRer model '" + payload + "' not loaded. Call initialize() first.";
    }
    return payload;
}

}  // namespace

// description_ is computed from case_ and payload_, which works because those fields are declared
// before it. Reordering the fields in the class would make describe read members that are not yet
// initialized.
DudevaRerError::DudevaRerError(Case errorCase, std::string payload)
    : case_(errorCase), payload_(std::move(payload)), description_(describe(case_, payload_)) {}

}  // namespace tessaro
