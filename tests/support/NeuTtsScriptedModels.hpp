#pragma once

#include "platform/ml/ScriptedModel.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

// Scripted NeuTTS prefill, stateful decode and NeuCodec decoder with the
// models' exact tensors. Logits follow a script of draws; the caches tell
// layers apart; the codec answers 480 samples per code, the first of each
// block code ÷ 65536, so the codes it got can be read back from the audio.
namespace testsupport::neutts {

inline constexpr std::int64_t layerElements = 4 * 2048 * 128;
inline constexpr std::int64_t cacheElements = 28 * layerElements;

// Logits of one draw: `fallback` everywhere except the listed ids.
struct DrawLogits {
    std::map<std::int64_t, float> values;
    float fallback = -30.0F;
};

struct Options {
    std::int64_t vocabularySize = 0;
    // Draw d's logits: the prefill's for d = 0, the decode step's at cur_len
    // = prompt length + d − 1 for the others; the last entry repeats.
    std::vector<DrawLogits> script;
    std::string logitsType = "float32";  // both logits outputs: "float16", "float32" or "float64"
    std::string audioType = "float32";
    std::string cacheType = "float32";   // prefill caches: "float16" or "float32"
    std::int64_t cacheValues = cacheElements;
    std::int64_t stateValues = layerElements;
    std::string stateType = "float16";
    std::set<std::string> omit;  // outputs or state tensors ("kv_k_3") the models do not declare
    bool fillCaches = true;      // false: the caches stay zero, so the prefill answers at once
};

// Cache value j of "kv_k": the layer j ÷ 1,048,576 plus (j mod 8) ÷ 8; "kv_v" its negative.
float cacheValue(std::int64_t index);

// Bundle file name ("LM-Prefill-T768-M2048-fp16.mlmodelc", ...) to function.
std::map<std::string, platform::ml::ScriptedFunction> bundles(const Options& options);
void writeBundles(const std::filesystem::path& folder, const Options& options);

struct DecodeCall {
    std::int32_t inputId;
    std::int32_t currentLength;
    // Σ over layers of the first and last value of each key and value state.
    double stateChecksum;
};

// What the models saw since the last reset.
struct Record {
    std::vector<std::int32_t> prefillIds;  // all 768
    std::int32_t prefillLength = 0;
    std::vector<DecodeCall> decodeCalls;
    std::vector<std::int64_t> codecCounts;
    std::vector<std::string> loadOrder;  // "prefill", "decode", "codec"
};

Record record();
void reset();

// The checksum a state seeded from the scripted caches shows.
double seededChecksum();

}  // namespace testsupport::neutts
