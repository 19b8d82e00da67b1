/*
 * Maps each precision to its hub variant name and to its encoder and decoder bundle names, and
 * parses a variant name back into a precision.
 */
#include "engine/ASR/Canary/CanaryPrecision.hpp"

namespace tessaro {

std::string_view rawValue(CanaryPrecision precision) {
    switch (precision) {
        case CanaryPrecision::int4: return "int4";
        case CanaryPrecision::fp16: return "fp16";
        case CanaryPrecision::int8: return "int8";
    }
    // Each switch covers every enumerator; the trailing returns give the int4 names for a value
    // outside the enum.
    return "int4";
}

std::optional<CanaryPrecision> canaryPrecisionFromRawValue(std::string_view text) {
    for (const auto precision : allCanaryPrecisions) {
        // Exact match in allCanaryPrecisions order; any other text, including different case,
        // yields nullopt.
        if (rawValue(precision) == text) return precision;
    }
    return std::nullopt;
}

std::string_view encoderFileName(CanaryPrecision precision) {
    switch (precision) {
        case CanaryPrecision::int4: return "EncoderInt4";
        case CanaryPrecision::fp16: return "Encoder";
        case CanaryPrecision::int8: return "EncoderInt8";
    }
    return "EncoderInt4";
}

std::string_view decoderFileName(CanaryPrecision precision) {
    switch (precision) {
        case CanaryPrecision::int4: return "DecoderInt4";
        case CanaryPrecision::fp16: return "Decoder";
        case CanaryPrecision::int8: return "DecoderInt8";
    }
    return "DecoderInt4";
}

}  // namespace tessaro
