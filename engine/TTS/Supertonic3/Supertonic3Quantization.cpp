/*
 * Maps each quantisation to its text name and back, matching names exactly.
 */
#include "engine/TTS/Supertonic3/Supertonic3Quantization.hpp"

namespace tessaro {

std::string_view rawValue(Supertonic3Quantization quantization) {
    switch (quantization) {
        case Supertonic3Quantization::int8: return "int8";
        case Supertonic3Quantization::int6: return "int6";
        case Supertonic3Quantization::int4: return "int4";
    }
    // Reached only for a value outside the enumerators; it falls back to "int4".
    return "int4";
}

std::optional<Supertonic3Quantization> supertonic3QuantizationFromRawValue(std::string_view text) {
    for (const auto quantization : allSupertonic3Quantizations) {
        if (rawValue(quantization) == text) return quantization;
    }
    return std::nullopt;
}

}  // namespace tessaro
