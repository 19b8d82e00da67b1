/*
 * Tells whether a model load failed for encoder specialisation by rethrowing a captured exception:
 * first by its engine error kind, then by the descriptions along its chain of causes.
 */
#include "app/ParakeetPreparationFailureClassifier.hpp"

#include "engine/ASR/Parakeet/AsrTypes.hpp"
#include "engine/Shared/Download/DownloadError.hpp"

#include <algorithm>
#include <cctype>
#include <string>

namespace quenly {
namespace {

// The top error plus five underlying causes, which bounds the walk over a chain of any depth.
constexpr int examinedErrors = 6;

std::string lowercased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool namesSpecializationFailure(const std::exception& error) {
    const std::string description = lowercased(error.what());
    const auto contains = [&](const char* part) { return description.find(part) != std::string::npos; };
    // Both parts are needed: the specialisation phrase alone, without a mention of the encoder or
    // the compute device, does not count.
    return contains("failed to specialize") && (contains("encoder") || contains("compute device"));
}

std::exception_ptr underlyingError(const std::exception& error) {
    // Standard nesting is checked before the engine's own error types; any other exception ends
    // the chain.
    if (const auto* nested = dynamic_cast<const std::nested_exception*>(&error)) return nested->nested_ptr();
    if (const auto* asr = dynamic_cast<const tessaro::ASRError*>(&error)) return asr->underlying();
    if (const auto* download = dynamic_cast<const tessaro::DownloadError*>(&error)) return download->underlying();
    return nullptr;
}

}  // namespace

bool ParakeetPreparationFailureClassifier::isEncoderSpecializationFailure(std::exception_ptr error) {
    try {
        // A null pointer skips the rethrow, and any error that is not the engine's ASR error is
        // swallowed here, to be read again in the loop.
        if (error) std::rethrow_exception(error);
    } catch (const tessaro::ASRError& asr) {
        if (asr.kind() == tessaro::ASRError::Kind::encoderInstantiationFailed) return true;
    } catch (...) {
    }
    for (int examined = 0; examined < examinedErrors && error; ++examined) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& current) {
            if (namesSpecializationFailure(current)) return true;
            error = underlyingError(current);
        } catch (...) {
            return false;  // no description to read
        }
    }
    return false;
}

}  // namespace quenly
