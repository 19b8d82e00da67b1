/*
 * Maps each encoder precision to its text name and back. The lookup is exact and case-sensitive,
 * returning nullopt for any other text.
 */
#include "engine/ASR/Parakeet/Unified/UnifiedEncoderPrecision.hpp"

namespace tessaro {

std::string_view rawValue(UnifiedEncoderPrecision precision) {
    switch (precision) {
        case UnifiedEncoderPrecision::int8: return "int8";
        case UnifiedEncoderPrecision::fp16: return "fp16";
    }
    // Reached only for a value outside the enum's two members.
    return "int8";
}

std::optional<UnifiedEncoderPrecision> unifiedEncoderPrecisionFromRawValue(std::string_view text) {
    for (const auto precision : allUnifiedEncoderPrecisions) {
        if (rawValue(precision) == text) return precision;
    }
    return std::nullopt;
}

}  // namespace tessaro
