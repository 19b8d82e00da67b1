#pragma once

#include "engine/ASR/Parakeet/Streaming/Nemotron/NemotronChunkSize.hpp"
#include "platform/ml/ScriptedModel.hpp"
#include "tests/support/HubRepository.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

// Scripted English Nemotron models with the real models' features, loaded
// through the bundle road.
//
// Encoder "NemotronStreamingEncoder": "mel" [1,128,totalMelFrames],
// "mel_length" [1] and the caches "cache_channel", "cache_time", "cache_len"
// in; "encoded" [1,D,chunkMelFrames/8] and the caches out, each with element
// 0 one above the input's (so "cache_len_out" counts chunks). Into frame t it
// writes channel 0 the global frame, (cache_len - 1) x frames + t, and into
// channel 1 + j the sum of "mel" column j, as far as D reaches. It records
// what it was given under the log name.
//
// Prediction network "NemotronPredictionNetwork": "decoder_out" [1,640,U]
// whose step 0 holds the token fed and h_in[0] (tokens committed since the
// caches started); later steps hold -1. h_out = h_in + 1, c_out = c_in + token.
//
// Joint "NemotronJoint" and fused "NemotronDecoderJoint": "logits"
// [1,1,1,1025], 1 at the script's token for the frame's global frame (one
// per committed step, then the blank 1024) and 0 elsewhere.
namespace testsupport {

inline constexpr std::int64_t nemotronBlank = 1024;

// Tokens by global encoder frame.
using NemotronScript = std::map<std::int64_t, std::vector<std::int64_t>>;

struct NemotronModelOptions {
    // Written into "metadata.json"; the defaults are a small model.
    std::int64_t chunkMelFrames = 24;
    std::int64_t preEncodeCache = 9;
    std::int64_t totalMelFrames = 33;
    std::int64_t encoderDim = 8;
    std::vector<std::int64_t> cacheChannelShape{1, 2, 3, 4};
    std::vector<std::int64_t> cacheTimeShape{1, 2, 4, 2};
    bool metadata = true;                 // false: no "metadata.json", the built-in geometry
    std::int64_t decoderSteps = 1;        // U of "decoder_out"
    NemotronScript script;
    std::set<std::string> omit;           // outputs of any model left undeclared
    std::set<std::string> float16Outputs; // outputs of any model declared float16
    bool fused = false;                   // also write "decoder_joint.mlmodelc"
    bool zeroEncoder = false;             // "encoded" all zeros
    std::string failingModel;             // "encoder", "decoder", "joint" or "fused"
    std::int64_t failAtCall = 0;          // 1-based call of that model that throws; 0: none
    std::string log;                      // name calls are counted and recorded under
    bool recordInputs = true;             // false: encoder calls are counted, not recorded

    // The English 2240 ms geometry with small caches.
    NemotronModelOptions english() const {
        auto o = *this;
        o.chunkMelFrames = 224;
        o.totalMelFrames = 233;
        return o;
    }
    NemotronModelOptions withChunk(std::int64_t melFrames, std::int64_t total) const {
        auto o = *this;
        o.chunkMelFrames = melFrames;
        o.totalMelFrames = total;
        return o;
    }
    NemotronModelOptions withoutMetadata() const { auto o = *this; o.metadata = false; return o; }
    NemotronModelOptions withDecoderSteps(std::int64_t value) const { auto o = *this; o.decoderSteps = value; return o; }
    NemotronModelOptions withScript(NemotronScript value) const { auto o = *this; o.script = std::move(value); return o; }
    NemotronModelOptions omitting(std::string output) const { auto o = *this; o.omit.insert(std::move(output)); return o; }
    NemotronModelOptions inFloat16(std::string output) const {
        auto o = *this;
        o.float16Outputs.insert(std::move(output));
        return o;
    }
    NemotronModelOptions withFused() const { auto o = *this; o.fused = true; return o; }
    NemotronModelOptions withZeroEncoder() const { auto o = *this; o.zeroEncoder = true; return o; }
    NemotronModelOptions failingAt(std::string model, std::int64_t call) const {
        auto o = *this;
        o.failingModel = std::move(model);
        o.failAtCall = call;
        return o;
    }
    NemotronModelOptions logging(std::string value) const { auto o = *this; o.log = std::move(value); return o; }
    NemotronModelOptions withoutRecording() const { auto o = *this; o.recordInputs = false; return o; }
};

struct NemotronCallCounts {
    std::int64_t encoder = 0;
    std::int64_t decoder = 0;
    std::int64_t joint = 0;
    std::int64_t fused = 0;
};

// What the encoder was given in one call.
struct NemotronEncoderCall {
    std::vector<double> columnSums;  // sum over the bands of each "mel" column
    std::int64_t cacheLen = 0;
    double cacheChannel = 0;         // element 0
    double cacheTime = 0;            // element 0
};

void registerNemotronScriptedModels();

// Bundles by file name (the fused one only when asked for).
std::map<std::string, platform::ml::ScriptedFunction> nemotronBundles(const NemotronModelOptions& options);
std::string nemotronMetadataJson(const NemotronModelOptions& options);
// A flat vocabulary object with decimal id keys.
std::string nemotronVocabularyJson(const std::map<std::int64_t, std::string>& pieces);
void writeNemotronModelFolder(const std::filesystem::path& folder, const NemotronModelOptions& options,
                              const std::string& vocabularyJson);
// The English repository with one folder per chunk size, holding every file
// the hub client asks for (the fused model and a preprocessor included).
HubRepository nemotronHubRepository(const std::map<tessaro::NemotronChunkSize, NemotronModelOptions>& sets,
                                    const std::string& vocabularyJson);

NemotronCallCounts nemotronCallCounts(const std::string& log);
std::vector<NemotronEncoderCall> nemotronEncoderCalls(const std::string& log);

}  // namespace testsupport
