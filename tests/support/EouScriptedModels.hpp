#pragma once

#include "engine/ASR/Parakeet/Streaming/EOU/StreamingChunkSize.hpp"
#include "platform/ml/ScriptedModel.hpp"
#include "tests/support/HubRepository.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

// Scripted end-of-utterance models with the real models' features and shapes,
// loaded through the bundle road.
//
// Encoder "EouStreamingEncoder": the six inputs ("audio_signal" [1,128,F],
// "audio_length" [1], "pre_cache" [1,128,P], "cache_last_channel"
// [17,1,70,512], "cache_last_time" [17,1,512,8], "cache_last_channel_len"
// [1]) and five outputs. It counts chunks in "new_cache_last_channel_len"
// (count = the input + 1) and writes into every frame t of "encoded_output"
// [1,H,T]: channel 0 the chunk index (the input count), channel 1 t, channel 2
// the sum of "audio_signal" and "pre_cache". "new_pre_cache" holds the last P
// feature frames.
//
// Prediction network "EouPredictionNetwork": "decoder" [1,640,U] whose last
// step holds the token fed and h_in[0] (tokens committed so far); earlier
// steps hold -1. h_out = h_in + 1, c_out = c_in + token.
//
// Joint "EouJoint" and fused "EouFusedDecoderJoint" play the script: the
// tokens of (chunk, frame), one per step at that frame, blank (1026) after.
// A decoder step holding -1 (an earlier step than the last) gets blank.
namespace testsupport {

using EouScript = std::map<std::pair<std::int64_t, std::int64_t>, std::vector<std::int64_t>>;  // a FrameScript

struct EouModelOptions {
    tessaro::StreamingChunkSize chunkSize = tessaro::StreamingChunkSize::ms160;
    std::int64_t hidden = 8;             // H of "encoded_output"
    std::int64_t encoderFrames = -1;     // T; -1: the chunk size's valid length + 1
    std::int64_t decoderSteps = 1;       // U of "decoder"
    EouScript script;
    std::set<std::string> omit;          // outputs of any model left undeclared
    std::set<std::string> float16Outputs;  // outputs of any model declared float16
    bool fused = false;                  // also write the fused bundle
    std::string failingModel;            // "encoder", "decoder", "joint" or "fused"
    std::int64_t failAtCall = 0;         // 1-based call of that model that throws; 0: none
    std::string log;                     // name calls are counted under; empty: none
    std::string refusedLoadTag;          // the encoder bundle refuses its first load per tag

    EouModelOptions withChunkSize(tessaro::StreamingChunkSize value) const { auto o = *this; o.chunkSize = value; return o; }
    EouModelOptions withHidden(std::int64_t value) const { auto o = *this; o.hidden = value; return o; }
    EouModelOptions withEncoderFrames(std::int64_t value) const { auto o = *this; o.encoderFrames = value; return o; }
    EouModelOptions withDecoderSteps(std::int64_t value) const { auto o = *this; o.decoderSteps = value; return o; }
    EouModelOptions withScript(EouScript value) const { auto o = *this; o.script = std::move(value); return o; }
    EouModelOptions omitting(std::string output) const { auto o = *this; o.omit.insert(std::move(output)); return o; }
    EouModelOptions inFloat16(std::string output) const {
        auto o = *this;
        o.float16Outputs.insert(std::move(output));
        return o;
    }
    EouModelOptions withFused() const { auto o = *this; o.fused = true; return o; }
    EouModelOptions failingAt(std::string model, std::int64_t call) const {
        auto o = *this;
        o.failingModel = std::move(model);
        o.failAtCall = call;
        return o;
    }
    EouModelOptions logging(std::string value) const { auto o = *this; o.log = std::move(value); return o; }
    EouModelOptions refusingFirstLoad(std::string tag) const { auto o = *this; o.refusedLoadTag = std::move(tag); return o; }
};

struct EouCallCounts {
    std::int64_t encoder = 0;
    std::int64_t decoder = 0;
    std::int64_t joint = 0;
    std::int64_t fused = 0;
};

void registerEouScriptedModels();

// Bundles by file name (the fused one only when asked for).
std::map<std::string, platform::ml::ScriptedFunction> eouBundles(const EouModelOptions& options);
// A flat vocabulary object with decimal id keys.
std::string eouVocabularyJson(const std::map<std::int64_t, std::string>& pieces);
void writeEouModelFolder(const std::filesystem::path& folder, const EouModelOptions& options,
                         const std::string& vocabularyJson);
// The hub repository with one folder per chunk size.
HubRepository eouHubRepository(const std::map<tessaro::StreamingChunkSize, EouModelOptions>& sets,
                               const std::string& vocabularyJson);

EouCallCounts eouCallCounts(const std::string& log);

}  // namespace testsupport
