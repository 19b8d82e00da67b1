#pragma once

#include "platform/ml/MLMultiArray.hpp"
#include "platform/ml/ScriptedModel.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// Scripted Cohere Transcribe encoder and cache-external decoders with the real
// models' features, loaded through the bundle road.
//
// Encoder "CohereScriptedEncoder": "input_features" float32 [1, 128, 3500] and
// "feature_length" int32 [1] in; "hidden_states" [1, 438, 4] (float16 or
// float32) out, every frame holding the feature length, band 0's mean over the
// 3500 frames, the bundle's script key and the model's call index (the window).
//
// Decoder "CohereScriptedDecoder" (v2 or v1): "input_id", "position_id",
// "encoder_hidden_states", "cross_attention_mask" [1, 1, 1, 438],
// "attention_mask" [1, 1, 1, 108] (v2) or [1, 1, 1, 1...108] (v1) and
// "k_cache_0...7" / "v_cache_0...7" [1, 8, 108, 128] in the cache type; out
// "logits" [1, 1, 16384] scored by the script of the hidden states' key, and
// each "_out" cache: its input copied, with slot `step` of head 0 set to step + 1.
namespace testsupport {

struct CohereBundleOptions {
    int key = 0;
    std::string hiddenType = "float32";  // or "float16"
    std::string cacheType = "float16";   // or "float32"
    std::string logitsType = "float32";  // or "float16"
    std::string variant = "v2";          // or "v1"
    // "noHidden", "flatHidden" (encoder: hidden states of rank 1), "noCacheInput",
    // "noLogits", "noV3Out" (decoder).
    std::string fault;
    // Off for long runs that only count calls.
    bool record = true;
};

struct CohereEncoderCall {
    int featureLength = 0;
    std::vector<float> band0;  // 3500 values as fed
};

struct CohereDecoderStep {
    int window = 0;
    int inputId = 0;
    int positionId = 0;
    platform::ml::MLShape attentionShape;
    std::vector<float> attentionMask;
    std::vector<float> crossMask;
    const platform::ml::MLMultiArray* hidden = nullptr;
    // k_cache_0, v_cache_0, k_cache_1, ... as passed in and as returned.
    std::vector<const platform::ml::MLMultiArray*> cacheInputs;
    std::vector<const platform::ml::MLMultiArray*> cacheOutputs;
    // Marked slots of each input cache.
    std::vector<int> cacheMarks;
};

// The scores of one step of one window, as id -> score; every other id scores 0.
using CohereScript = std::function<std::map<int, float>(int window, int step)>;

class CohereScriptedModels {
public:
    static void registerOnce();
    static void script(int key, CohereScript script);
    static std::vector<CohereEncoderCall> encoderCalls();
    static std::vector<CohereDecoderStep> decoderSteps();
    // Calls made, recorded or not.
    static std::size_t encoderCallCount();
    static std::size_t decoderStepCount();
    // Forgets the scripts and the recorded calls and steps.
    static void reset();
};

// Window w's ids in turn from step 9 on, then the end token (the last
// window's list serves later windows). While the prompt is fed the end token
// scores highest, so a decoder that obeyed the scores would stop at once.
CohereScript tokensThenEnd(std::vector<std::vector<int>> perWindow);

platform::ml::ScriptedFunction cohereEncoder(const CohereBundleOptions& options);
platform::ml::ScriptedFunction cohereDecoder(const CohereBundleOptions& options);
std::string cohereDecoderFile(const CohereBundleOptions& options);

// Writes "cohere_encoder.mlmodelc", the variant's decoder and, when given, "vocab.json".
void writeCohereModels(const std::filesystem::path& folder, const CohereBundleOptions& options,
                       const std::optional<std::string>& vocabularyJson);

}  // namespace testsupport
