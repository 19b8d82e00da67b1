#pragma once

#include "platform/ml/ScriptedModel.hpp"
#include "tests/support/HubRepository.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

// Scripted multilingual Chatterbox models with the real features, loaded
// through the bundle road, and real-size tables, voice and tokenizer files.
//
// Draw d is the token drawn from the prefill's logits (d = 0) or from decode
// step s's logits (d = s + 1). The prefill writes marks into both caches (layer
// i's first and last value, and the context length L in kv_v's second value);
// the decode reads them back from its state, so a wrong handover shifts every
// decoded favourite by the marks' checksum error.
namespace testsupport::chatterbox {

inline constexpr int endOfSpeech = 6562;
inline constexpr std::int64_t conditioningRows = 34;
inline constexpr std::int64_t layerElements = 2 * 16 * 1024 * 64;
inline constexpr std::int64_t vocoderSamples = 480000;

// What the language model favours at each draw.
struct Script {
    std::vector<int> tokens;  // the favourite of draw d < size; the end of speech after them
    bool cycle = false;       // tokens[d % size] forever instead
    // The three heads' attention at text column min(S - 1, d (S - 1) / max(size, S - 1)).
    float attention = 0.1F;
    // The favourite + 1 scores 18 beside the favourite's 20 conditionally and 2
    // unconditionally, so guidance at 0.5 prefers it.
    bool rival = false;
};

struct ModelOptions {
    int key = 0;                         // the script's key
    std::string outputType = "float32";  // or "float16": logits, attention, mel and audio
    std::string missing;                 // "prefill:kv_k", "decode:logits", "flow:mel", "vocoder:audio", ...
    std::string shortOutput;             // the same form: that output holds 100 values
    std::int64_t audioLength = 0;        // 0: the whole bucket (480 samples per frame)
    bool record = true;  // off: the models keep no inputs and answer at once
};

struct PrefillCall {
    std::vector<float> embeds;  // [2, 256, 1024]
    int inputLen = 0;
};

struct DecodeCall {
    std::vector<float> embeds;  // [2, 1, 1024]
    int curLen = 0;
    std::int64_t checksumError = 0;
};

struct FlowCall {
    std::vector<std::int32_t> tokens;
    int tokenLen = 0;
    int promptLen = 0;
    std::vector<float> promptFeat;
    std::vector<float> embedding;
    std::vector<float> z;
};

struct VocoderCall {
    std::vector<float> mel;
    std::vector<float> phases;
    std::vector<float> noise;
};

class ChatterboxScriptedModels {
public:
    static void registerOnce();
    static void script(int key, Script script);
    static std::vector<PrefillCall> prefillCalls();
    static std::vector<DecodeCall> decodeCalls();
    static std::vector<FlowCall> flowCalls();
    static std::vector<VocoderCall> vocoderCalls();
    static std::size_t predictionCount();
    // Forgets the scripts and the recorded calls.
    static void reset();
};

// The four bundles by file name.
std::map<std::string, platform::ml::ScriptedFunction> modelFunctions(const ModelOptions& options = {});
void writeModels(const std::filesystem::path& repoDir, const ModelOptions& options = {});

// Table t (0 text, 1 speech, 2 text positions, 3 speech positions, 4 conditioning)
// at row and column: multiples of 1/8 that half precision holds exactly.
float tableValue(int table, std::int64_t row, std::int64_t col);
// The real-size tables, half precision.
std::string tablesBytes();
// A voice of 34 conditioning rows and `promptTokens` prompt tokens (i × 7 mod 6561).
std::string voiceBytes(std::int64_t promptTokens);
// Any voice shape, consistent or not.
std::string voiceBytes(std::int64_t promptTokens, std::int64_t featureRows, std::int64_t condRows, std::int64_t hidden);
std::int32_t promptToken(std::int64_t index);
float promptFeatValue(std::int64_t index);
float embeddingValue(std::int64_t index);
// Characters a to z are ids 10 to 35, "[SPACE]" 3, "[UNK]" 1, the tags of
// every supported language from 100 on ("[en]" is 104).
std::string tokenizerJson();
// The three auxiliary files by repository path.
std::map<std::string, std::string> auxFiles(std::int64_t promptTokens = 40);
void writeAuxFiles(const std::filesystem::path& repoDir, std::int64_t promptTokens = 40);

// "Norvale/chatterbox-multilingual-coreml" with the models and, when asked, the auxiliary files.
HubRepository repository(const ModelOptions& options = {}, bool withAuxFiles = true, std::int64_t promptTokens = 40);

// 0.5 sin(2π · 1000 · i / 24000).
float sineSample(std::int64_t index);

// The same models at the Nano sizes ("exactly 6563 logits" from one row, 12
// layers of 12 × 1536 × 64 state values, no alignment output), with the Nano
// names, tables, voice and byte-level tokenizer files.
namespace nano {

inline constexpr std::int64_t hidden = 768;
inline constexpr std::int64_t conditioningRows = 32;
inline constexpr std::int64_t layerElements = 12 * 1536 * 64;

// The four bundles of a capacity by file name.
std::map<std::string, platform::ml::ScriptedFunction> modelFunctions(bool extended, const ModelOptions& options = {});
void writeModels(const std::filesystem::path& repoDir, bool extended, const ModelOptions& options = {});
// Text embedding (table 0) and the 6563 speech rows (table 1), half precision.
std::string tablesBytes(std::int64_t textRows = 50276);
// 32 conditioning rows of 768.
std::string voiceBytes(std::int64_t promptTokens, std::int64_t featureRows);
// Every byte is one token whose id is the byte's value; no merges, no added tokens.
std::string vocabJson();
// The five auxiliary files by repository path.
std::map<std::string, std::string> auxFiles(std::int64_t promptTokens = 40);
void writeAuxFiles(const std::filesystem::path& repoDir, std::int64_t promptTokens = 40);
// "Norvale/chatterbox-nano-coreml" with the models of both capacities and,
// when asked, the auxiliary files.
HubRepository repository(const ModelOptions& options = {}, bool withAuxFiles = true, std::int64_t promptTokens = 40);

}  // namespace nano

}  // namespace testsupport::chatterbox
