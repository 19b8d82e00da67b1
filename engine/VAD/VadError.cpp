/*
 * Builds each VadError's user-facing description once, at construction, from its case; only
 * modelProcessingFailed appends the message, and the other cases ignore it.
 */
#include "engine/VAD/VadError.hpp"

namespace tessaro {

namespace {

std::string describe(VadError::Case errorCase, const std::string& message) {
    switch (errorCase) {
        case VadError::Case::notInitialized: return "VAD system not initialized";
        case VadError::Case::modelLoadingFailed: return "Failed to load VAD model";
        case VadError::Case::modelProcessingFailed: return "Model processing failed: " + message;
    }
    return {};
}

}  // namespace

VadError::VadError(Case errorCase, std::string message)
    : case_(errorCase), message_(std::move(message)), description_(describe(case_, message_)) {}

}  // namespace tessaro
