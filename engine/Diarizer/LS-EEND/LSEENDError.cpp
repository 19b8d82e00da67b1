/*
 * Builds LSEENDError exceptions: each factory pairs a case with its message. The what() text is
 * the case name followed by the message in parentheses, except for notInitialized, which is the
 * bare name.
 */
#include "engine/Diarizer/LS-EEND/LSEENDError.hpp"

namespace tessaro {
namespace {

std::string caseName(LSEENDError::Case errorCase) {
    switch (errorCase) {
        case LSEENDError::Case::initializationFailed: return "initializationFailed";
        case LSEENDError::Case::inferenceFailed: return "inferenceFailed";
        case LSEENDError::Case::invalidInputSize: return "invalidInputSize";
        case LSEENDError::Case::notInitialized: return "notInitialized";
    }
    // Reached only for a value outside the listed cases.
    return "notInitialized";
}

std::string render(LSEENDError::Case errorCase, const std::string& message) {
    // notInitialized carries no message, so no empty parentheses are added.
    if (errorCase == LSEENDError::Case::notInitialized) return caseName(errorCase);
    return caseName(errorCase) + "(" + message + ")";
}

}  // namespace

LSEENDError::LSEENDError(Case errorCase, std::string message)
    : std::runtime_error(render(errorCase, message)), case_(errorCase), message_(std::move(message)) {}

LSEENDError LSEENDError::initializationFailed(std::string message) {
    return LSEENDError(Case::initializationFailed, std::move(message));
}

LSEENDError LSEENDError::inferenceFailed(std::string message) {
    return LSEENDError(Case::inferenceFailed, std::move(message));
}

LSEENDError LSEENDError::invalidInputSize(std::string message) {
    return LSEENDError(Case::invalidInputSize, std::move(message));
}

LSEENDError LSEENDError::notInitialized() { return LSEENDError(Case::notInitialized, {}); }

// With 5 offered and 8 expected, what() reads "invalidInputSize(Input size mismatch: new=5
// expected=8)".
LSEENDError LSEENDError::inputSizeMismatch(std::int64_t offered, std::int64_t expected) {
    return invalidInputSize("Input size mismatch: new=" + std::to_string(offered) +
                            " expected=" + std::to_string(expected));
}

}  // namespace tessaro
