#pragma once

#include "platform/ml/ScriptedModel.hpp"
#include "tests/support/HubRepository.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// Scripted stand-ins for the Zudoror encoder and its eight synthesizers.
//
// Encoder: in "tokens" int32 [1, 512] and "x_mask" [1, 1, 512]; out "m_p" and
// "logs_p" [1, C, 512] and "logw" [1, 1, 512]. m_p holds meanValue(c, i),
// logs_p the script's logStd, logw at token i logw[i % size].
// Synthesizer of bucket B: in "z_p" [1, C, B] and "y_mask" [1, 1, B]; out
// "audio" [1, 256 B], sample 256 f carrying z_p[0, f] and every other sample
// 0. Both record their inputs; loads are counted per bundle. A synthesizer
// prediction waits while the gate is closed.
namespace testsupport::inflect {

struct EncoderScript {
    std::int64_t channels = 192;
    std::vector<float> logw{0.0f};
    float logStd = 0.0f;
    std::string dType = "float32";  // float16, float64 or int32 for every output
    std::string omitOutput{};       // an output the model does not declare
    std::string shortOutput{};      // an output holding one value too few
    bool throws = false;
};

struct SynthesizerScript {
    std::int64_t channels = 192;
    std::int64_t extraSamples = 0;  // answered beyond 256 B
    bool throws = false;
};

inline float meanValue(std::int64_t channel, std::int64_t token) {
    return static_cast<float>(channel) * 0.5f + static_cast<float>(token + 1) * 0.001f;
}

platform::ml::ScriptedFunction encoderFunction(const EncoderScript& script = {});
platform::ml::ScriptedFunction synthesizerFunction(std::int64_t bucket, const SynthesizerScript& script = {});

// Writes "encoder.mlmodelc" and the eight "synthesizer_f{B}.mlmodelc" into `folder`.
void writeModels(const std::filesystem::path& folder, const EncoderScript& encoder = {},
                 const SynthesizerScript& synthesizer = {});
// "Norvale/inflect-v2-coreml" with the default scripts in "micro" (192 channels) and "nano" (128).
HubRepository repository();

struct Recorded {
    std::vector<std::vector<std::int32_t>> tokens;
    std::vector<std::vector<float>> xMask;
    std::vector<std::vector<float>> zP;
    std::vector<std::vector<float>> yMask;
};
Recorded recorded();
// Loads of "encoder" or of "f{B}" since the last reset.
int loads(const std::string& model);
// Clears the records and the load counts, and opens the gate.
void reset();

void closeGate();
void openGate();
// Whether a synthesizer prediction came to wait at the closed gate within 30 s.
bool waitUntilPaused();

}  // namespace testsupport::inflect
