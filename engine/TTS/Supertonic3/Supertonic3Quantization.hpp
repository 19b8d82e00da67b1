#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace tessaro {

// The weight precision of a quantised vector estimator.
enum class Supertonic3Quantization { int8, int6, int4 };

inline constexpr std::array<Supertonic3Quantization, 3> allSupertonic3Quantizations{
    Supertonic3Quantization::int8, Supertonic3Quantization::int6, Supertonic3Quantization::int4};

// "int8", "int6", "int4".
std::string_view rawValue(Supertonic3Quantization quantization);
std::optional<Supertonic3Quantization> supertonic3QuantizationFromRawValue(std::string_view text);

}  // namespace tessaro
