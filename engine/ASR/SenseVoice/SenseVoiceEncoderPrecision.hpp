#pragma once

#include "platform/ml/MLModelConfiguration.hpp"

#include <optional>
#include <string_view>

namespace tessaro {

// Weight precision of the SenseVoice encoder bundle.
enum class SenseVoiceEncoderPrecision { fp16, int8, fp32 };

std::string_view rawValue(SenseVoiceEncoderPrecision precision);
std::optional<SenseVoiceEncoderPrecision> senseVoiceEncoderPrecisionFromRawValue(std::string_view text);

// Bundle base name, without ".mlmodelc".
std::string_view encoderFileName(SenseVoiceEncoderPrecision precision);
platform::ml::MLComputeUnits encoderComputeUnits(SenseVoiceEncoderPrecision precision);

}  // namespace tessaro
