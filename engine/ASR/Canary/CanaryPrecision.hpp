#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace tessaro {

// Weight precision of the Canary encoder and decoder bundles.
enum class CanaryPrecision { int4, fp16, int8 };

inline constexpr std::array<CanaryPrecision, 3> allCanaryPrecisions{CanaryPrecision::int4, CanaryPrecision::fp16,
                                                                    CanaryPrecision::int8};

std::string_view rawValue(CanaryPrecision precision);
std::optional<CanaryPrecision> canaryPrecisionFromRawValue(std::string_view text);

// Bundle base names, without ".mlmodelc".
std::string_view encoderFileName(CanaryPrecision precision);
std::string_view decoderFileName(CanaryPrecision precision);

}  // namespace tessaro
