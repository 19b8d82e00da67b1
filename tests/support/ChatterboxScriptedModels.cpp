#include "tests/support/ChatterboxScriptedModels.hpp"

#include "tests/support/SafetensorsWriter.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <mutex>
#include <numbers>

using namespace platform::ml;

namespace testsupport::chatterbox {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t vocab = 8194;
constexpr std::int64_t hidden = 1024;
constexpr std::int64_t keys = 1024;
constexpr std::int64_t layers = 30;
constexpr std::int64_t bands = 80;
constexpr std::int64_t frames = 1000;
const MLShape cacheShape{layers, 2, 16, 1024, 64};
const MLShape stateShape{2, 16, 1024, 64};

struct Records {
    std::mutex mutex;
    std::map<int, Script> scripts;
    std::vector<PrefillCall> prefills;
    std::vector<DecodeCall> decodes;
    std::vector<FlowCall> flows;
    std::vector<VocoderCall> vocoders;
    std::size_t predictions = 0;
};

Records& records() {
    static Records instance;
    return instance;
}

template <class Call>
void record(bool keep, std::vector<Call> Records::*list, const std::function<Call()>& call) {
    std::lock_guard lock(records().mutex);
    ++records().predictions;
    if (keep) (records().*list).push_back(call());
}

Script scriptOf(int key) {
    std::lock_guard lock(records().mutex);
    const auto found = records().scripts.find(key);
    return found == records().scripts.end() ? Script{} : found->second;
}

MLMultiArrayDataType typeNamed(const std::string& name) {
    return name == "float16" ? MLMultiArrayDataType::float16 : MLMultiArrayDataType::float32;
}

const MLMultiArray& input(const MLFeatureProvider& inputs, const std::string& name) {
    return *inputs.featureValue(name)->multiArrayValue();
}

std::vector<float> values(const MLMultiArray& array) {
    const auto data = array.storage<float>();
    return {data.begin(), data.begin() + array.count()};
}

int intValue(const MLFeatureProvider& inputs, const std::string& name) {
    return input(inputs, name).storage<std::int32_t>()[0];
}

// Writes only what the (possibly short) array holds.
void put(MLMultiArray& array, std::int64_t index, double value) {
    if (index < array.count()) array.setValue(index, value);
}

// Declares the model's outputs, moving a "missing" one to another name and
// giving a "short" one 100 values.
class ChatterboxModel : public ScriptedModel {
protected:
    ChatterboxModel(std::string model, const ScriptedParameters& parameters)
        : key_(static_cast<int>(parameters.integer("key", 0))), type_(typeNamed(parameters.text("outputType"))),
          record_(parameters.text("record", "1") == "1"), model_(std::move(model)),
          missing_(parameters.text("missing")), short_(parameters.text("shortOutput")) {}

    void declareInput(const std::string& name, MLMultiArrayDataType type, const MLShape& shape) {
        description_.inputDescriptionsByName.emplace(name, multiArrayFeature(name, type, shape));
    }
    void declareOutput(const std::string& name, MLMultiArrayDataType type, const MLShape& shape) {
        const auto declared = outputName(name);
        description_.outputDescriptionsByName.emplace(declared, multiArrayFeature(declared, type, shapeOf(name, shape)));
    }
    MLMultiArray& out(MLPredictionOutputs& outputs, const std::string& name, const MLShape& shape) const {
        return outputs.array(outputName(name), shapeOf(name, shape));
    }
    int key_;
    MLMultiArrayDataType type_;
    bool record_;

private:
    std::string outputName(const std::string& name) const {
        return missing_ == model_ + ":" + name ? name + "_absent" : name;
    }
    MLShape shapeOf(const std::string& name, const MLShape& shape) const {
        return short_ == model_ + ":" + name ? MLShape{1, 100} : shape;
    }

    std::string model_;
    std::string missing_;
    std::string short_;
};

int favourite(const Script& script, std::int64_t draw) {
    if (script.tokens.empty()) return endOfSpeech;
    const auto size = static_cast<std::int64_t>(script.tokens.size());
    if (script.cycle) return script.tokens[static_cast<std::size_t>(draw % size)];
    return draw < size ? script.tokens[static_cast<std::size_t>(draw)] : endOfSpeech;
}

std::int64_t attentionColumn(const Script& script, std::int64_t draw, std::int64_t textLength) {
    const auto last = std::max<std::int64_t>(textLength - 1, 0);
    const auto span = std::max<std::int64_t>(static_cast<std::int64_t>(script.tokens.size()), last);
    return span == 0 ? 0 : std::min(last, draw * last / span);
}

// Both rows of one draw's logits; `shift` moves a speech favourite.
void writeLogits(MLMultiArray& logits, const Script& script, std::int64_t draw, std::int64_t shift) {
    auto token = static_cast<std::int64_t>(favourite(script, draw));
    const bool speech = token != endOfSpeech;
    if (speech && shift != 0) token = ((token + shift) % 6561 + 6561) % 6561;
    for (std::int64_t row = 0; row < 2; ++row) {
        put(logits, row * vocab + token, 20);
        if (script.rival && speech) put(logits, row * vocab + token + 1, row == 0 ? 18 : 2);
    }
}

// The checksum the decode recomputes from its state.
std::int64_t markChecksum(const std::function<double(const std::string&, std::int64_t)>& at) {
    std::int64_t sum = 0;
    for (std::int64_t layer = 0; layer < layers; ++layer) {
        const auto k = "kv_k_" + std::to_string(layer);
        const auto v = "kv_v_" + std::to_string(layer);
        sum += (layer + 1) * static_cast<std::int64_t>(at(k, 0) + at(k, layerElements - 1));
        sum += 3 * (layer + 1) * static_cast<std::int64_t>(at(v, 0) + at(v, layerElements - 1));
    }
    return sum;
}

double kMark(std::int64_t layer) { return static_cast<double>(layer + 1); }
double vMark(std::int64_t layer) { return static_cast<double>(40 + layer); }

const std::int64_t expectedChecksum = markChecksum([](const std::string& name, std::int64_t) {
    const auto layer = std::stoll(name.substr(5));
    return name[3] == 'k' ? kMark(layer) : vMark(layer);
});

class Prefill : public ChatterboxModel {
public:
    explicit Prefill(const ScriptedParameters& parameters) : ChatterboxModel("prefill", parameters) {
        declareInput("inputs_embeds", MLMultiArrayDataType::float32, {2, 256, hidden});
        declareInput("input_len", MLMultiArrayDataType::int32, {1});
        declareOutput("logits", type_, {2, vocab});
        declareOutput("align_attn", type_, {1, 3, 2, keys});
        declareOutput("kv_k", MLMultiArrayDataType::float16, cacheShape);
        declareOutput("kv_v", MLMultiArrayDataType::float16, cacheShape);
    }

    void predict(const MLFeatureProvider& inputs, MLState*, MLPredictionOutputs& outputs) const override {
        const Script script = scriptOf(key_);
        const int length = intValue(inputs, "input_len");
        writeLogits(out(outputs, "logits", {2, vocab}), script, 0, 0);
        MLMultiArray& attention = out(outputs, "align_attn", {1, 3, 2, keys});
        const auto column = conditioningRows + attentionColumn(script, 0, length - conditioningRows - 2);
        for (std::int64_t head = 0; head < 3; ++head) {
            for (std::int64_t row = 0; row < 2; ++row) put(attention, head * 2 * keys + row * keys + column, script.attention);
        }
        MLMultiArray& k = out(outputs, "kv_k", cacheShape);
        MLMultiArray& v = out(outputs, "kv_v", cacheShape);
        for (std::int64_t layer = 0; layer < layers; ++layer) {
            for (const auto at : {layer * layerElements, (layer + 1) * layerElements - 1}) {
                put(k, at, kMark(layer));
                put(v, at, vMark(layer));
            }
        }
        put(v, 1, length);
        record<PrefillCall>(record_, &Records::prefills, [&] { return PrefillCall{values(input(inputs, "inputs_embeds")), length}; });
    }
};

class Decode : public ChatterboxModel {
public:
    explicit Decode(const ScriptedParameters& parameters) : ChatterboxModel("decode", parameters) {
        declareInput("inputs_embeds", MLMultiArrayDataType::float32, {2, 1, hidden});
        declareInput("cur_len", MLMultiArrayDataType::int32, {1});
        declareOutput("logits", type_, {2, 1, vocab});
        declareOutput("align_attn", type_, {1, 3, 1, keys});
        for (std::int64_t layer = 0; layer < layers; ++layer) {
            for (const char* prefix : {"kv_k_", "kv_v_"}) {
                const auto name = prefix + std::to_string(layer);
                description_.stateDescriptionsByName.emplace(
                    name, multiArrayFeature(name, MLMultiArrayDataType::float16, stateShape));
            }
        }
    }

    void predict(const MLFeatureProvider& inputs, MLState* state, MLPredictionOutputs& outputs) const override {
        const Script script = scriptOf(key_);
        const int curLen = intValue(inputs, "cur_len");
        const auto error = markChecksum([&](const std::string& name, std::int64_t index) {
                               return state->buffer(name).value(index);
                           }) - expectedChecksum;
        const auto length = static_cast<std::int64_t>(state->buffer("kv_v_0").value(1));
        const std::int64_t draw = curLen - length + 1;
        writeLogits(out(outputs, "logits", {2, 1, vocab}), script, draw, error);
        MLMultiArray& attention = out(outputs, "align_attn", {1, 3, 1, keys});
        const auto column = conditioningRows + attentionColumn(script, draw, length - conditioningRows - 2);
        for (std::int64_t head = 0; head < 3; ++head) put(attention, head * keys + column, script.attention);
        record<DecodeCall>(record_, &Records::decodes,
                           [&] { return DecodeCall{values(input(inputs, "inputs_embeds")), curLen, error}; });
    }
};

class Flow : public ChatterboxModel {
public:
    explicit Flow(const ScriptedParameters& parameters) : ChatterboxModel("flow", parameters) {
        declareInput("tokens", MLMultiArrayDataType::int32, {1, 500});
        declareInput("token_len", MLMultiArrayDataType::int32, {1});
        declareInput("prompt_len", MLMultiArrayDataType::int32, {1});
        declareInput("prompt_feat", MLMultiArrayDataType::float32, {1, frames, bands});
        declareInput("embedding", MLMultiArrayDataType::float32, {1, 192});
        declareInput("z", MLMultiArrayDataType::float32, {1, bands, frames});
        declareOutput("mel", type_, {1, bands, frames});
    }

    // Each used frame: its band's noise plus the token that frame belongs to.
    void predict(const MLFeatureProvider& inputs, MLState*, MLPredictionOutputs& outputs) const override {
        const auto tokens = input(inputs, "tokens").storage<std::int32_t>();
        const auto z = input(inputs, "z").storage<float>();
        const int tokenLen = intValue(inputs, "token_len");
        MLMultiArray& mel = out(outputs, "mel", {1, bands, frames});
        for (std::int64_t band = 0; band < bands; ++band) {
            for (std::int64_t frame = 0; frame < std::min<std::int64_t>(2 * tokenLen, frames); ++frame) {
                const auto at = band * frames + frame;
                put(mel, at, z[static_cast<std::size_t>(at)] + static_cast<float>(tokens[static_cast<std::size_t>(frame / 2)]));
            }
        }
        record<FlowCall>(record_, &Records::flows, [&] {
            return FlowCall{{tokens.begin(), tokens.begin() + 500},
                            tokenLen,
                            intValue(inputs, "prompt_len"),
                            values(input(inputs, "prompt_feat")),
                            values(input(inputs, "embedding")),
                            values(input(inputs, "z"))};
        });
    }
};

class Vocoder : public ChatterboxModel {
public:
    explicit Vocoder(const ScriptedParameters& parameters)
        : ChatterboxModel("vocoder", parameters), length_(parameters.integer("audioLength", vocoderSamples)) {
        declareInput("mel", MLMultiArrayDataType::float32, {1, bands, frames});
        declareInput("phase_vec", MLMultiArrayDataType::float32, {1, 9, 1});
        declareInput("noise", MLMultiArrayDataType::float32, {1, 9, vocoderSamples});
        declareOutput("audio", type_, {1, length_});
    }

    void predict(const MLFeatureProvider& inputs, MLState*, MLPredictionOutputs& outputs) const override {
        static const std::vector<float> sine = [] {
            std::vector<float> samples(vocoderSamples);
            for (std::int64_t i = 0; i < vocoderSamples; ++i) samples[static_cast<std::size_t>(i)] = sineSample(i);
            return samples;
        }();
        MLMultiArray& audio = out(outputs, "audio", {1, length_});
        const auto count = std::min<std::int64_t>(audio.count(), vocoderSamples);
        if (audio.dataType() == MLMultiArrayDataType::float32) {
            std::copy_n(sine.begin(), count, audio.storage<float>().begin());
        } else {
            for (std::int64_t i = 0; i < count; ++i) audio.setValue(i, sine[static_cast<std::size_t>(i)]);
        }
        record<VocoderCall>(record_, &Records::vocoders, [&] {
            return VocoderCall{values(input(inputs, "mel")), values(input(inputs, "phase_vec")),
                               values(input(inputs, "noise"))};
        });
    }

private:
    std::int64_t length_;
};

ScriptedParameters parameters(const ModelOptions& options) {
    return {{"key", std::to_string(options.key)},
            {"outputType", options.outputType},
            {"missing", options.missing},
            {"shortOutput", options.shortOutput},
            {"audioLength", std::to_string(options.audioLength)},
            {"record", options.record ? "1" : "0"}};
}

std::vector<float> tableValues(int table, std::int64_t rows, std::int64_t cols) {
    std::vector<float> result(static_cast<std::size_t>(rows * cols));
    for (std::int64_t row = 0; row < rows; ++row) {
        for (std::int64_t col = 0; col < cols; ++col) result[static_cast<std::size_t>(row * cols + col)] = tableValue(table, row, col);
    }
    return result;
}

template <class Value>
std::vector<Value> generated(std::int64_t count, Value (*value)(std::int64_t)) {
    std::vector<Value> result(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) result[static_cast<std::size_t>(i)] = value(i);
    return result;
}

}  // namespace

void ChatterboxScriptedModels::registerOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        ScriptedModelRegistry::add("ChatterboxScriptedPrefill", [](const ScriptedParameters& p) { return std::make_unique<Prefill>(p); });
        ScriptedModelRegistry::add("ChatterboxScriptedDecode", [](const ScriptedParameters& p) { return std::make_unique<Decode>(p); });
        ScriptedModelRegistry::add("ChatterboxScriptedFlow", [](const ScriptedParameters& p) { return std::make_unique<Flow>(p); });
        ScriptedModelRegistry::add("ChatterboxScriptedVocoder", [](const ScriptedParameters& p) { return std::make_unique<Vocoder>(p); });
    });
}

void ChatterboxScriptedModels::script(int key, Script script) {
    std::lock_guard lock(records().mutex);
    records().scripts[key] = std::move(script);
}

std::vector<PrefillCall> ChatterboxScriptedModels::prefillCalls() {
    std::lock_guard lock(records().mutex);
    return records().prefills;
}

std::vector<DecodeCall> ChatterboxScriptedModels::decodeCalls() {
    std::lock_guard lock(records().mutex);
    return records().decodes;
}

std::vector<FlowCall> ChatterboxScriptedModels::flowCalls() {
    std::lock_guard lock(records().mutex);
    return records().flows;
}

std::vector<VocoderCall> ChatterboxScriptedModels::vocoderCalls() {
    std::lock_guard lock(records().mutex);
    return records().vocoders;
}

std::size_t ChatterboxScriptedModels::predictionCount() {
    std::lock_guard lock(records().mutex);
    return records().predictions;
}

void ChatterboxScriptedModels::reset() {
    std::lock_guard lock(records().mutex);
    auto& shared = records();
    shared.scripts.clear();
    shared.prefills.clear();
    shared.decodes.clear();
    shared.flows.clear();
    shared.vocoders.clear();
    shared.predictions = 0;
}

std::map<std::string, ScriptedFunction> modelFunctions(const ModelOptions& options) {
    ChatterboxScriptedModels::registerOnce();
    const auto p = parameters(options);
    return {{"T3-Prefill-T256-M1024-fp16.mlmodelc", {"ChatterboxScriptedPrefill", p}},
            {"T3-Decode-M1024-fp16-stateful.mlmodelc", {"ChatterboxScriptedDecode", p}},
            {"Flow-N500-fp16.mlmodelc", {"ChatterboxScriptedFlow", p}},
            {"HiFT-T1000-fp16.mlmodelc", {"ChatterboxScriptedVocoder", p}}};
}

void writeModels(const fs::path& repoDir, const ModelOptions& options) {
    for (const auto& [file, function] : modelFunctions(options)) writeScriptedBundle(repoDir / file, function);
}

float tableValue(int table, std::int64_t row, std::int64_t col) {
    return static_cast<float>((row * 37 + col * 11 + table * 101) % 509 - 254) / 8.0F;
}

std::string tablesBytes() {
    SafetensorsWriter writer;
    writer.addF16("text_emb", {2454, hidden}, tableValues(0, 2454, hidden));
    writer.addF16("speech_emb", {vocab, hidden}, tableValues(1, vocab, hidden));
    writer.addF16("text_pos_emb", {256, hidden}, tableValues(2, 256, hidden));
    writer.addF16("speech_pos_emb", {1024, hidden}, tableValues(3, 1024, hidden));
    return writer.bytes();
}

std::int32_t promptToken(std::int64_t index) { return static_cast<std::int32_t>(index * 7 % 6561); }
float promptFeatValue(std::int64_t index) { return static_cast<float>(index % 97) / 4.0F; }
float embeddingValue(std::int64_t index) { return static_cast<float>(index) / 16.0F; }

std::string voiceBytes(std::int64_t promptTokens) {
    SafetensorsWriter writer;
    writer.addF32("t3_cond_emb", {1, conditioningRows, hidden}, tableValues(4, conditioningRows, hidden));
    writer.addF32("prompt_feat", {1, 2 * promptTokens, bands}, generated(2 * promptTokens * bands, promptFeatValue));
    writer.addI32("prompt_token", {1, promptTokens}, generated(promptTokens, promptToken));
    writer.addF32("embedding", {1, 192}, generated<float>(192, embeddingValue));
    return writer.bytes();
}

std::string tokenizerJson() {
    nlohmann::ordered_json vocabulary = {{"<pad>", 0}, {"[UNK]", 1}, {"[SPACE]", 3}, {".", 40}, {",", 41}, {"!", 42}, {"?", 43}};
    for (char letter = 'a'; letter <= 'z'; ++letter) vocabulary[std::string(1, letter)] = 10 + (letter - 'a');
    nlohmann::ordered_json added = nlohmann::ordered_json::array({{{"id", 3}, {"content", "[SPACE]"}}});
    const char* languages[] = {"ar", "da", "de", "el", "en", "es", "fi", "fr", "hi",
                               "it", "ms", "nl", "no", "pl", "pt", "sv", "sw", "tr"};
    for (int index = 0; index < 18; ++index) {
        const std::string tag = std::string("[") + languages[index] + "]";
        vocabulary[tag] = 100 + index;
        added.push_back({{"id", 100 + index}, {"content", tag}, {"special", true}});
    }
    return nlohmann::ordered_json{{"model", {{"type", "BPE"}, {"vocab", vocabulary}, {"merges", nlohmann::ordered_json::array()}}},
                                  {"added_tokens", added}}
        .dump();
}

// Made once per prompt length: the tables alone are 24 MB.
std::map<std::string, std::string> auxFiles(std::int64_t promptTokens) {
    static std::mutex mutex;
    static std::map<std::int64_t, std::map<std::string, std::string>> made;
    std::lock_guard lock(mutex);
    auto& files = made[promptTokens];
    if (files.empty()) {
        static const std::string tables = tablesBytes();
        files = {{"tables/tables.safetensors", tables},
                 {"tables/voice-default.safetensors", voiceBytes(promptTokens)},
                 {"tokenizer/grapheme_mtl_merged_expanded_v1.json", tokenizerJson()}};
    }
    return files;
}

void writeAuxFiles(const fs::path& repoDir, std::int64_t promptTokens) {
    for (const auto& [path, bytes] : auxFiles(promptTokens)) {
        fs::create_directories((repoDir / path).parent_path());
        std::ofstream(repoDir / path, std::ios::binary) << bytes;
    }
}

HubRepository repository(const ModelOptions& options, bool withAuxFiles, std::int64_t promptTokens) {
    HubRepository repo("Norvale/chatterbox-multilingual-coreml");
    for (const auto& [file, function] : modelFunctions(options)) repo.bundle(file, function);
    if (withAuxFiles) {
        for (const auto& [path, bytes] : auxFiles(promptTokens)) repo.file(path, bytes);
    }
    return repo;
}

float sineSample(std::int64_t index) {
    return static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(index) / 24000.0));
}

}  // namespace testsupport::chatterbox
