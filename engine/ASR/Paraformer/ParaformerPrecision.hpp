#pragma once

#include <optional>
#include <string_view>

namespace tessaro {

// Weight precision of the Paraformer encoder and decoder bundles.
enum class ParaformerPrecision { fp16, int8 };

std::string_view rawValue(ParaformerPrecision precision);
std::optional<ParaformerPrecision> paraformerPrecisionFromRawValue(std::string_view text);

// Bundle base names, without ".mlmodelc".
std::string_view encoderFileName(ParaformerPrecision precision);
std::string_view decoderFileName(ParaformerPrecision precision);

}  // namespace tessaro
