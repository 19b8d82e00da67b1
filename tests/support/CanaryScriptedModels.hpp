#pragma once

#include "engine/ASR/Canary/CanaryPrecision.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/ml/ScriptedModel.hpp"
#include "tests/support/HubRepository.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Scripted Canary 1B v2 models with the real models' features, loaded through
// the bundle road.
//
// Preprocessor "CanaryScriptedPreprocessor": "audio_signal" float32 [1, 240000]
// and "audio_length" int32 [1] in; "processed" float32 [1, 128, 1501] holding
// the window's first sample at its first element, "processed_length" int32 [1]
// (audio_length / 160 + 1). A negative first sample fails the prediction.
// Encoder "CanaryScriptedEncoder": "features" and "features_length" in;
// "encoder" [1, units, frames] (float32 or float16) holding
// `canaryEncoderValue(h, t)`, except the first element, which carries the first
// sample on; "encoder_length" int32 [1] when the bundle gives one.
// Decoder "CanaryScriptedDecoder": "input_ids" int32 [1, L] (undeclared when L
// is 0, then 128 positions), "decoder_mask" float32 [1, L], "encoder_embeddings"
// float32 [1, 188, 1024], "encoder_mask" float32 [1, 188]; "decoder" [1, P, units]
// whose row r starts with the first sample, r and input_ids[r].
// Projection "CanaryScriptedProjection": "hidden" float32 [1, 1024] in;
// "logits" [1, 16384] scoring 10 for the next token of the script chosen by the
// first sample (tokens after the prompt's 10 in turn, then 3), 0 elsewhere.
namespace testsupport {

struct CanaryBundleOptions {
    std::string encoderType = "float32";  // or "float16"
    std::int64_t encoderFrames = 188;     // more pads the unit stride; fewer is too short
    std::int64_t encoderUnits = 1024;
    std::string encoderLength = "none";   // "none" (no such output) or a fixed value
    std::int64_t decoderLength = 128;     // L; 0 leaves "input_ids" undeclared
    std::int64_t decoderPositions = 0;    // output positions; 0 gives L (128 when undeclared)
    std::int64_t decoderUnits = 1024;     // more pads the position stride
    std::string decoderType = "float32";  // or "float16"
    std::string logitsType = "float32";   // or "float16"
    // "noProcessed", "noProcessedLength", "noEncoder", "noDecoder" or "noLogits".
    std::string fault;
    // Off for long runs.
    bool record = true;
};

// Script entries below 0 play score patterns instead of a token.
inline constexpr int canaryTie = -1;        // 10 at ids 300 and 200, in that order of ids: 200 wins
inline constexpr int canaryNaN = -2;        // NaN at ids 0 and 9, 1 at id 400
inline constexpr int canaryAllMinusInfinity = -3;

struct CanaryPreprocessorCall {
    float firstSample = 0;
    std::int32_t audioLength = 0;
};

struct CanaryEncoderCall {
    std::int32_t featuresLength = 0;
};

struct CanaryDecoderCall {
    std::vector<std::int32_t> inputIds;  // empty when undeclared
    std::vector<float> decoderMask;
    std::vector<float> encoderMask;
    std::shared_ptr<const platform::ml::MLMultiArray> embeddings;
};

struct CanaryProjectionCall {
    float firstSample = 0;
    std::int64_t position = 0;  // the decoder row read
    std::int32_t lastId = 0;    // input_ids at that row
};

class CanaryScriptedModels {
public:
    static void registerOnce();
    // The tokens windows whose first sample is `firstSample` produce.
    static void script(float firstSample, std::vector<int> tokens);
    static std::vector<CanaryPreprocessorCall> preprocessorCalls();
    static std::vector<CanaryEncoderCall> encoderCalls();
    static std::vector<CanaryDecoderCall> decoderCalls();
    static std::vector<CanaryProjectionCall> projectionCalls();
    // Forgets the scripts and the calls.
    static void reset();
};

float canaryEncoderValue(std::int64_t unit, std::int64_t frame);

// `samples` samples, constant over each 192000-sample hop: hop w holds
// levels[w] (the last level repeats), so window w starts with it.
std::vector<float> canaryKeyedAudio(std::size_t samples, const std::vector<float>& levels);

platform::ml::ScriptedFunction canaryPreprocessor(const CanaryBundleOptions& options);
platform::ml::ScriptedFunction canaryEncoder(const CanaryBundleOptions& options);
platform::ml::ScriptedFunction canaryDecoder(const CanaryBundleOptions& options);
platform::ml::ScriptedFunction canaryProjection(const CanaryBundleOptions& options);

// Ids 100 "▁Hello", 101 ",", 102 "▁world", 103 "<|en|>".
std::string canaryVocabularyJson();

// Compiled bundles of the four models of `precision` and, when given, "vocab.json".
void writeCanaryModels(const std::filesystem::path& folder, tessaro::CanaryPrecision precision,
                       const CanaryBundleOptions& options = {},
                       const std::optional<std::string>& vocabularyJson = canaryVocabularyJson());

// "Norvale/canary-1b-v2-coreml" with every precision's bundles and the vocabulary.
HubRepository canaryHubRepository(const CanaryBundleOptions& options = {});
// "Norvale/parakeet-ctc-110m-coreml": the level-coded CTC pair with 1024 tokens
// and the blank, and the letter tokenizer.
HubRepository ctc110mHubRepository();

}  // namespace testsupport
