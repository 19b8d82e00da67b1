#pragma once

#include "platform/ml/ScriptedModel.hpp"

#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

// Scripted stand-ins for the two Duravuv models with their exact features.
//
// "DuravuvText": in "input_ids" int32 [1, N]; out "duration" [1, N] (token j
// gets durations[j % size]), "d" [1, 224, N] and "asr_tok" [1, 512, N], both
// holding 1000c + j at channel c of token j.
// "DuravuvAcoustic": in "en" [1, 224, F], "asr" [1, 512, F] and "noise"
// [1, 1, 600F]; records the noise and answers as "audio" [1, 600F] the "en"
// value of channel 0 at each sample's frame.
namespace testsupport::duravuv {

struct TextScript {
    std::vector<float> durations{2.0f};
    std::string dType = "float32";  // or "float16"
    std::int64_t dTokenOffset = 0;  // "d" covers N + offset tokens
    std::string omitOutput{};       // an output the model does not declare
    bool throws = false;
};

struct AcousticScript {
    bool throws = false;
    bool requestsStop = false;  // each prediction requests stopSource().request_stop()
};

platform::ml::ScriptedFunction textFunction(const TextScript& script = {});
platform::ml::ScriptedFunction acousticFunction(const AcousticScript& script = {});

// Writes "DuravuvText.mlmodelc" and "DuravuvAcoustic.mlmodelc" into `folder`.
void writeModels(const std::filesystem::path& folder, const TextScript& text = {},
                 const AcousticScript& acoustic = {});

// The channel-0 "en" value the text model gives token j.
inline float prosodyValue(std::int64_t channel, std::int64_t token) {
    return static_cast<float>(1000 * channel + token);
}

// The "noise" input of each acoustic prediction since the last reset, and the
// token ids of each text prediction.
std::vector<std::vector<float>> recordedNoise();
std::vector<std::vector<std::int32_t>> recordedIds();
void reset();
// The source an acoustic model scripted with `requestsStop` stops; reset() renews it.
std::stop_source& stopSource();

}  // namespace testsupport::duravuv
