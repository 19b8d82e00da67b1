/*
 * Maps ParaformerPrecision to and from its text form and to the encoder and decoder bundle base
 * names. Any value other than int8 maps to fp16 and the fp16 names. Parsing accepts exactly "fp16"
 * or "int8", case-sensitive.
 */
#include "engine/ASR/Paraformer/ParaformerPrecision.hpp"

#include "engine/ModelNames.hpp"

namespace tessaro {

std::string_view rawValue(ParaformerPrecision precision) {
    return precision == ParaformerPrecision::int8 ? "int8" : "fp16";
}

std::optional<ParaformerPrecision> paraformerPrecisionFromRawValue(std::string_view text) {
    if (text == "fp16") return ParaformerPrecision::fp16;
    if (text == "int8") return ParaformerPrecision::int8;
    // Any other text, including an empty one, gives nullopt rather than a default precision.
    return std::nullopt;
}

std::string_view encoderFileName(ParaformerPrecision precision) {
    return precision == ParaformerPrecision::int8 ? ModelNames::ParaformerZh::encoderInt8
                                                  : ModelNames::ParaformerZh::encoder;
}

std::string_view decoderFileName(ParaformerPrecision precision) {
    return precision == ParaformerPrecision::int8 ? ModelNames::ParaformerZh::decoderInt8
                                                  : ModelNames::ParaformerZh::decoder;
}

}  // namespace tessaro
