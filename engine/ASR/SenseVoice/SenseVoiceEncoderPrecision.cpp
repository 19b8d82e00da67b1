/*
 * Maps each SenseVoice encoder precision to its text name, its bundle name and the compute units
 * it loads on, and parses the text name back. Parsing walks the list below through rawValue, so
 * only an exact match of one of those names gives a value; any other text, including a different
 * case, gives none.
 */
#include "engine/ASR/SenseVoice/SenseVoiceEncoderPrecision.hpp"

#include "engine/ModelNames.hpp"

#include <array>

namespace tessaro {

namespace {

// Lists each enumerator once; parsing searches only these.
constexpr std::array<SenseVoiceEncoderPrecision, 3> allPrecisions{
    SenseVoiceEncoderPrecision::fp16, SenseVoiceEncoderPrecision::int8, SenseVoiceEncoderPrecision::fp32};

}  // namespace

std::string_view rawValue(SenseVoiceEncoderPrecision precision) {
    switch (precision) {
        case SenseVoiceEncoderPrecision::fp16: return "fp16";
        case SenseVoiceEncoderPrecision::int8: return "int8";
        case SenseVoiceEncoderPrecision::fp32: return "fp32";
    }
    // Reached only for a value outside the enumerators, which then gets fp16's name.
    return "fp16";
}

std::optional<SenseVoiceEncoderPrecision> senseVoiceEncoderPrecisionFromRawValue(std::string_view text) {
    for (const auto precision : allPrecisions) {
        if (rawValue(precision) == text) return precision;
    }
    return std::nullopt;
}

std::string_view encoderFileName(SenseVoiceEncoderPrecision precision) {
    switch (precision) {
        case SenseVoiceEncoderPrecision::fp16: return ModelNames::SenseVoice::encoder;
        case SenseVoiceEncoderPrecision::int8: return ModelNames::SenseVoice::encoderInt8;
        case SenseVoiceEncoderPrecision::fp32: return ModelNames::SenseVoice::encoderFp32;
    }
    // Falls back to the fp16 bundle for a value outside the enumerators.
    return ModelNames::SenseVoice::encoder;
}

// Only fp32 may use every compute unit; fp16 and int8 are held to the CPU and neural engine.
platform::ml::MLComputeUnits encoderComputeUnits(SenseVoiceEncoderPrecision precision) {
    return precision == SenseVoiceEncoderPrecision::fp32 ? platform::ml::MLComputeUnits::all
                                                         : platform::ml::MLComputeUnits::cpuAndNeuralEngine;
}

}  // namespace tessaro
