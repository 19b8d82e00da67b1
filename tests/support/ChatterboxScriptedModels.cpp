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

// Width of the attention output's last axis; the alignment column is written into it.
constexpr std::int64_t keys = 1024;
// Mel bands in the flow's prompt features, noise and output, and in the vocoder's mel input.
constexpr std::int64_t bands = 80;

// The tensor sizes of one model family and flow capacity.
struct Sizes {
    // Row width of the logits, and the row count of the multilingual speech table.
    std::int64_t vocab;
    std::int64_t logitRows;  // 2 with guidance
    std::int64_t hidden;
    // Sequence length of the prefill's inputs_embeds.
    std::int64_t prefillLength;
    std::int64_t layers;
    // Elements in one layer's slice of the prefill cache; the first and last of them carry the
    // checksum marks.
    std::int64_t layerElements;
    // Shape of each per-layer decode state buffer; cacheShape stacks `layers` of them.
    MLShape stateShape;
    bool attention;  // the multilingual alignment output
    // Width of the flow's token input; the flow call records all of it.
    std::int64_t tokenBucket;
    // Mel frames of the flow and the vocoder; each token fills two of them.
    std::int64_t frames;

    // Prepends the layer count, so the multilingual sizes give {30, 2, 16, 1024, 64}.
    MLShape cacheShape() const {
        MLShape shape{layers};
        shape.insert(shape.end(), stateShape.begin(), stateShape.end());
        return shape;
    }
    // 480 audio samples per mel frame: 1000 frames give 480000 samples.
    std::int64_t samples() const { return frames * 480; }
};

// Used for any family other than "nano" and "nano-extended", including the empty family that the
// multilingual modelFunctions passes.
const Sizes multilingual{8194, 2, 1024, 256, 30, layerElements, {2, 16, 1024, 64}, true, 500, 1000};

// Returns static instances, so the reference each ChatterboxModel keeps stays valid for the
// program's life.
const Sizes& sizesOf(const std::string& family) {
    // The two nano families differ only in tokenBucket and frames, so prefill and decode see the
    // same sizes in both.
    static const Sizes nanoStandard{6563, 1, 768, 512, 12, nano::layerElements, {12, 1536, 64}, false, 500, 1000};
    static const Sizes nanoExtended{6563, 1, 768, 512, 12, nano::layerElements, {12, 1536, 64}, false, 1000, 2000};
    if (family == "nano") return nanoStandard;
    if (family == "nano-extended") return nanoExtended;
    return multilingual;
}

// State shared by every model instance and the static accessors; each member is read and written
// only under `mutex`.
struct Records {
    std::mutex mutex;
    std::map<int, Script> scripts;
    std::vector<PrefillCall> prefills;
    std::vector<DecodeCall> decodes;
    std::vector<FlowCall> flows;
    std::vector<VocoderCall> vocoders;
    // Counts every prediction, whether or not its call was kept.
    std::size_t predictions = 0;
};

Records& records() {
    // Created on first use and shared by the whole process.
    static Records instance;
    return instance;
}

// Counts the prediction and, only when `keep` is set, builds the call record under the lock and
// appends it to the chosen member list; with recording off the inputs are never copied.
template <class Call>
void record(bool keep, std::vector<Call> Records::*list, const std::function<Call()>& call) {
    std::lock_guard lock(records().mutex);
    ++records().predictions;
    if (keep) (records().*list).push_back(call());
}

// Returns a copy, so the prediction runs without holding the lock; a key never scripted yields a
// default-constructed Script.
Script scriptOf(int key) {
    std::lock_guard lock(records().mutex);
    const auto found = records().scripts.find(key);
    return found == records().scripts.end() ? Script{} : found->second;
}

// Any text other than "float16", including an empty one, selects float32.
MLMultiArrayDataType typeNamed(const std::string& name) {
    return name == "float16" ? MLMultiArrayDataType::float16 : MLMultiArrayDataType::float32;
}

const MLMultiArray& input(const MLFeatureProvider& inputs, const std::string& name) {
    return *inputs.featureValue(name)->multiArrayValue();
}

// Copies `count()` floats from the array's float storage in storage order.
std::vector<float> values(const MLMultiArray& array) {
    const auto data = array.storage<float>();
    return {data.begin(), data.begin() + array.count()};
}

// Reads the first element of an int32 input.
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
    // The family picks the sizes; key defaults to 0 and recording to on ("1"), while "missing" and
    // "shortOutput" hold "model:output" names that outputName and shapeOf compare against.
    ChatterboxModel(std::string model, const ScriptedParameters& parameters)
        : sizes_(sizesOf(parameters.text("family"))), key_(static_cast<int>(parameters.integer("key", 0))), type_(typeNamed(parameters.text("outputType"))),
          record_(parameters.text("record", "1") == "1"), model_(std::move(model)),
          missing_(parameters.text("missing")), short_(parameters.text("shortOutput")) {}

    // Inputs are declared as given; only outputs can be renamed or shrunk.
    void declareInput(const std::string& name, MLMultiArrayDataType type, const MLShape& shape) {
        description_.inputDescriptionsByName.emplace(name, multiArrayFeature(name, type, shape));
    }
    // Declares under the possibly renamed name and the possibly shrunk shape, so the fault shows
    // in the model description.
    void declareOutput(const std::string& name, MLMultiArrayDataType type, const MLShape& shape) {
        const auto declared = outputName(name);
        description_.outputDescriptionsByName.emplace(declared, multiArrayFeature(declared, type, shapeOf(name, shape)));
    }
    // Applies the same name and shape as declareOutput, so a renamed output is written under its
    // "_absent" name and a shrunk one as [1, 100].
    MLMultiArray& out(MLPredictionOutputs& outputs, const std::string& name, const MLShape& shape) const {
        return outputs.array(outputName(name), shapeOf(name, shape));
    }
    const Sizes& sizes_;
    // Looked up in the shared records at each prediction, so a script set after loading still
    // applies.
    int key_;
    MLMultiArrayDataType type_;
    bool record_;

private:
    // With missing set to "decode:logits", only the decode model's "logits" becomes
    // "logits_absent".
    std::string outputName(const std::string& name) const {
        return missing_ == model_ + ":" + name ? name + "_absent" : name;
    }
    // Likewise, shortOutput "vocoder:audio" gives only the vocoder an audio output of shape [1,
    // 100].
    MLShape shapeOf(const std::string& name, const MLShape& shape) const {
        return short_ == model_ + ":" + name ? MLShape{1, 100} : shape;
    }

    std::string model_;
    std::string missing_;
    std::string short_;
};

// Picks the scripted token for a draw. With tokens {5, 6} and draw 3, a cycling script gives
// tokens[3 % 2] = 6 and a plain one ends speech, 3 being past its end; an empty script always ends
// speech.
int favourite(const Script& script, std::int64_t draw) {
    if (script.tokens.empty()) return endOfSpeech;
    const auto size = static_cast<std::int64_t>(script.tokens.size());
    if (script.cycle) return script.tokens[static_cast<std::size_t>(draw % size)];
    return draw < size ? script.tokens[static_cast<std::size_t>(draw)] : endOfSpeech;
}

// Maps a draw onto a text column between 0 and textLength - 1, moving in proportion over the
// longer of the script and the text. With textLength 11 (last 10) and 4 tokens, span is 10 and
// draw 3 gives column 3; with 20 tokens, span 20 gives 3 * 10 / 20 = 1. Draw 0 always gives 0, and
// draws past the span stay on the last column.
std::int64_t attentionColumn(const Script& script, std::int64_t draw, std::int64_t textLength) {
    const auto last = std::max<std::int64_t>(textLength - 1, 0);
    const auto span = std::max<std::int64_t>(static_cast<std::int64_t>(script.tokens.size()), last);
    return span == 0 ? 0 : std::min(last, draw * last / span);
}

// Every row of one draw's logits; `shift` moves a speech favourite.
void writeLogits(MLMultiArray& logits, const Sizes& sizes, const Script& script, std::int64_t draw,
                 std::int64_t shift) {
    const auto vocab = sizes.vocab;
    // The favourite for this draw scores 20 in every logit row.
    auto token = static_cast<std::int64_t>(favourite(script, draw));
    // End of speech and id 6561 are never shifted and never get a rival.
    const bool speech = token != endOfSpeech && token != 6561;
    // Wraps into 0 to 6560 for either sign: token 6560 with shift 3 gives 2, and token 2 with
    // shift -5 gives 6558.
    if (speech && shift != 0) token = ((token + shift) % 6561 + 6561) % 6561;
    for (std::int64_t row = 0; row < sizes.logitRows; ++row) {
        put(logits, row * vocab + token, 20);
        // With a rival, the next id scores 18 in row 0 and 2 in every later row, so the rows
        // disagree on its margin.
        if (script.rival && speech) put(logits, row * vocab + token + 1, row == 0 ? 18 : 2);
    }
}

// The checksum the decode recomputes from its state.
std::int64_t markChecksum(const Sizes& sizes, const std::function<double(const std::string&, std::int64_t)>& at) {
    // Reads only the first and last element of each layer, the two positions Prefill marks.
    const auto last = sizes.layerElements - 1;
    std::int64_t sum = 0;
    for (std::int64_t layer = 0; layer < sizes.layers; ++layer) {
        const auto k = "kv_k_" + std::to_string(layer);
        const auto v = "kv_v_" + std::to_string(layer);
        // Keys weigh layer + 1 and values three times that, so layers and keys against values
        // count differently in the sum.
        sum += (layer + 1) * static_cast<std::int64_t>(at(k, 0) + at(k, last));
        sum += 3 * (layer + 1) * static_cast<std::int64_t>(at(v, 0) + at(v, last));
    }
    return sum;
}

// Key marks are layer + 1 and value marks 40 + layer, so the two never coincide within a layer.
double kMark(std::int64_t layer) { return static_cast<double>(layer + 1); }
double vMark(std::int64_t layer) { return static_cast<double>(40 + layer); }

// Recomputes the sum from the marks alone: for "kv_v_12" the character at position 3 is 'v' and
// the text from position 5 is the layer, 12.
std::int64_t expectedChecksum(const Sizes& sizes) {
    return markChecksum(sizes, [](const std::string& name, std::int64_t) {
        const auto layer = std::stoll(name.substr(5));
        return name[3] == 'k' ? kMark(layer) : vMark(layer);
    });
}

class Prefill : public ChatterboxModel {
public:
    explicit Prefill(const ScriptedParameters& parameters) : ChatterboxModel("prefill", parameters) {
        // One embedding sequence per logit row.
        declareInput("inputs_embeds", MLMultiArrayDataType::float32,
                     {sizes_.logitRows, sizes_.prefillLength, sizes_.hidden});
        declareInput("input_len", MLMultiArrayDataType::int32, {1});
        declareOutput("logits", type_, logitsShape());
        if (sizes_.attention) declareOutput("align_attn", type_, {1, 3, 2, keys});
        declareOutput("kv_k", MLMultiArrayDataType::float16, sizes_.cacheShape());
        declareOutput("kv_v", MLMultiArrayDataType::float16, sizes_.cacheShape());
    }

    MLShape logitsShape() const { return {sizes_.logitRows, sizes_.vocab}; }

    void predict(const MLFeatureProvider& inputs, MLState*, MLPredictionOutputs& outputs) const override {
        const Script script = scriptOf(key_);
        const int length = intValue(inputs, "input_len");
        // The prefill always plays draw 0, unshifted.
        writeLogits(out(outputs, "logits", logitsShape()), sizes_, script, 0, 0);
        if (sizes_.attention) {
            MLMultiArray& attention = out(outputs, "align_attn", {1, 3, 2, keys});
            // Draw 0 makes attentionColumn 0, so the prefill's column is always conditioningRows;
            // the text length passed leaves out the conditioning rows and two further positions.
            const auto column = conditioningRows + attentionColumn(script, 0, length - conditioningRows - 2);
            for (std::int64_t head = 0; head < 3; ++head) {
                // Every head and both query rows carry the script's attention value at that one
                // column.
                for (std::int64_t row = 0; row < 2; ++row) put(attention, head * 2 * keys + row * keys + column, script.attention);
            }
        }
        const auto elements = sizes_.layerElements;
        MLMultiArray& k = out(outputs, "kv_k", sizes_.cacheShape());
        MLMultiArray& v = out(outputs, "kv_v", sizes_.cacheShape());
        for (std::int64_t layer = 0; layer < sizes_.layers; ++layer) {
            // Marks the first and last element of each layer's slice of the stacked cache, the
            // positions markChecksum reads from the per-layer decode states.
            for (const auto at : {layer * elements, (layer + 1) * elements - 1}) {
                put(k, at, kMark(layer));
                put(v, at, vMark(layer));
            }
        }
        // Stores the input length in layer 0's value slice at element 1, outside the checksum
        // positions when a layer has more than two elements; Decode reads it back as `length`.
        put(v, 1, length);
        // Records the whole embedding input and the length.
        record<PrefillCall>(record_, &Records::prefills, [&] { return PrefillCall{values(input(inputs, "inputs_embeds")), length}; });
    }
};

class Decode : public ChatterboxModel {
public:
    explicit Decode(const ScriptedParameters& parameters) : ChatterboxModel("decode", parameters) {
        // One embedding per logit row for a single step.
        declareInput("inputs_embeds", MLMultiArrayDataType::float32, {sizes_.logitRows, 1, sizes_.hidden});
        declareInput("cur_len", MLMultiArrayDataType::int32, {1});
        declareOutput("logits", type_, logitsShape());
        if (sizes_.attention) declareOutput("align_attn", type_, {1, 3, 1, keys});
        // One float16 state per layer for keys and one for values, named as markChecksum reads
        // them.
        for (std::int64_t layer = 0; layer < sizes_.layers; ++layer) {
            for (const char* prefix : {"kv_k_", "kv_v_"}) {
                const auto name = prefix + std::to_string(layer);
                description_.stateDescriptionsByName.emplace(
                    name, multiArrayFeature(name, MLMultiArrayDataType::float16, sizes_.stateShape));
            }
        }
    }

    MLShape logitsShape() const { return {sizes_.logitRows, 1, sizes_.vocab}; }

    void predict(const MLFeatureProvider& inputs, MLState* state, MLPredictionOutputs& outputs) const override {
        const Script script = scriptOf(key_);
        const int curLen = intValue(inputs, "cur_len");
        // Zero when every layer's state holds the prefill marks at both ends; any other value
        // becomes the shift on the speech favourite, so altered state shows up as changed tokens.
        const auto error = markChecksum(sizes_, [&](const std::string& name, std::int64_t index) {
                               return state->buffer(name).value(index);
                           }) - expectedChecksum(sizes_);
        // The prefill's input_len, read back from layer 0's value state.
        const auto length = static_cast<std::int64_t>(state->buffer("kv_v_0").value(1));
        // The step number: with a stored length of 40, cur_len 40 gives draw 1 and cur_len 42
        // gives draw 3, draw 0 having been played by the prefill.
        const std::int64_t draw = curLen - length + 1;
        writeLogits(out(outputs, "logits", logitsShape()), sizes_, script, draw, error);
        if (sizes_.attention) {
            MLMultiArray& attention = out(outputs, "align_attn", {1, 3, 1, keys});
            // Uses the stored prefill length for the text span, so the column advances with the
            // draw over the same text the prefill saw.
            const auto column = conditioningRows + attentionColumn(script, draw, length - conditioningRows - 2);
            // One query row per head, so each head's column sits at head * keys.
            for (std::int64_t head = 0; head < 3; ++head) put(attention, head * keys + column, script.attention);
        }
        // Records the step's embedding, cur_len and the checksum error.
        record<DecodeCall>(record_, &Records::decodes,
                           [&] { return DecodeCall{values(input(inputs, "inputs_embeds")), curLen, error}; });
    }
};

class Flow : public ChatterboxModel {
public:
    explicit Flow(const ScriptedParameters& parameters) : ChatterboxModel("flow", parameters) {
        const auto frames = sizes_.frames;
        declareInput("tokens", MLMultiArrayDataType::int32, {1, sizes_.tokenBucket});
        declareInput("token_len", MLMultiArrayDataType::int32, {1});
        declareInput("prompt_len", MLMultiArrayDataType::int32, {1});
        declareInput("prompt_feat", MLMultiArrayDataType::float32, {1, frames, bands});
        declareInput("embedding", MLMultiArrayDataType::float32, {1, 192});
        declareInput("z", MLMultiArrayDataType::float32, {1, bands, frames});
        declareOutput("mel", type_, {1, bands, frames});
    }

    // Each used frame: its band's noise plus the token that frame belongs to.
    void predict(const MLFeatureProvider& inputs, MLState*, MLPredictionOutputs& outputs) const override {
        // Read-only views indexed directly by frame and band below.
        const auto tokens = input(inputs, "tokens").storage<std::int32_t>();
        const auto z = input(inputs, "z").storage<float>();
        const int tokenLen = intValue(inputs, "token_len");
        const auto frames = sizes_.frames;
        MLMultiArray& mel = out(outputs, "mel", {1, bands, frames});
        for (std::int64_t band = 0; band < bands; ++band) {
            // Fills two frames per token and stops at the frame count: token_len 3 writes frames 0
            // to 5, and token_len 600 is capped at 1000 frames; later frames are not written.
            for (std::int64_t frame = 0; frame < std::min<std::int64_t>(2 * tokenLen, frames); ++frame) {
                const auto at = band * frames + frame;
                // Frame 4 of band 1 gets z at 1 * frames + 4 plus tokens[2].
                put(mel, at, z[static_cast<std::size_t>(at)] + static_cast<float>(tokens[static_cast<std::size_t>(frame / 2)]));
            }
        }
        record<FlowCall>(record_, &Records::flows, [&] {
            // Copies the full token bucket, not only the first token_len entries.
            return FlowCall{{tokens.begin(), tokens.begin() + sizes_.tokenBucket},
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
        : ChatterboxModel("vocoder", parameters), length_(parameters.integer("audioLength", 0)) {
        declareInput("mel", MLMultiArrayDataType::float32, {1, bands, sizes_.frames});
        declareInput("phase_vec", MLMultiArrayDataType::float32, {1, 9, 1});
        declareInput("noise", MLMultiArrayDataType::float32, {1, 9, sizes_.samples()});
        if (length_ == 0) length_ = sizes_.samples();
        declareOutput("audio", type_, {1, length_});
    }

    void predict(const MLFeatureProvider& inputs, MLState*, MLPredictionOutputs& outputs) const override {
        // Built once, on the first vocoder prediction, and shared by every vocoder after that.
        static const std::vector<float> sine = [] {
            std::vector<float> samples(2 * vocoderSamples);
            for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = sineSample(static_cast<std::int64_t>(i));
            return samples;
        }();
        MLMultiArray& audio = out(outputs, "audio", {1, length_});
        // Writes no more than the array holds or the family's sample count, so a longer
        // audioLength leaves its tail unwritten and a shortened output takes 100 samples.
        const auto count = std::min<std::int64_t>(audio.count(), sizes_.samples());
        // float32 outputs take a straight copy; other types go through setValue one sample at a
        // time.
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
    // Length of the declared audio output: the "audioLength" parameter, or samples() when that is
    // 0.
    std::int64_t length_;
};

// Packs the options as text; the empty default family selects the multilingual sizes, and
// recording travels as "1" or "0".
ScriptedParameters parameters(const ModelOptions& options, const std::string& family = "") {
    return {{"family", family},
            {"key", std::to_string(options.key)},
            {"outputType", options.outputType},
            {"missing", options.missing},
            {"shortOutput", options.shortOutput},
            {"audioLength", std::to_string(options.audioLength)},
            {"record", options.record ? "1" : "0"}};
}

// Row-major rows × cols of tableValue for one table index.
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

// Registers the four factories once per process, however many callers arrive here at the same
// time.
void ChatterboxScriptedModels::registerOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        ScriptedModelRegistry::add("ChatterboxScriptedPrefill", [](const ScriptedParameters& p) { return std::make_unique<Prefill>(p); });
        ScriptedModelRegistry::add("ChatterboxScriptedDecode", [](const ScriptedParameters& p) { return std::make_unique<Decode>(p); });
        ScriptedModelRegistry::add("ChatterboxScriptedFlow", [](const ScriptedParameters& p) { return std::make_unique<Flow>(p); });
        ScriptedModelRegistry::add("ChatterboxScriptedVocoder", [](const ScriptedParameters& p) { return std::make_unique<Vocoder>(p); });
    });
}

// Replaces any script already set for the key.
void ChatterboxScriptedModels::script(int key, Script script) {
    std::lock_guard lock(records().mutex);
    records().scripts[key] = std::move(script);
}

// Returns a copy taken under the lock, so later predictions do not change what the caller holds.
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

// Clears the scripts, every call list and the prediction count together under one lock.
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

// Registers the factories first, then maps each multilingual bundle file to its scripted function;
// all four share the same parameters and the multilingual sizes.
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

// Deterministic entry: a multiple of 1/8 within ±31.75, which float16 holds exactly. Row 1, column
// 2 of table 0 gives (37 + 22) % 509 - 254 = -195, so -24.375.
float tableValue(int table, std::int64_t row, std::int64_t col) {
    return static_cast<float>((row * 37 + col * 11 + table * 101) % 509 - 254) / 8.0F;
}

// Table indices 0 to 3 keep the four tables distinct; the speech table has one row per
// multilingual logit id.
std::string tablesBytes() {
    const auto hidden = multilingual.hidden;
    const auto vocab = multilingual.vocab;
    SafetensorsWriter writer;
    writer.addF16("text_emb", {2454, hidden}, tableValues(0, 2454, hidden));
    writer.addF16("speech_emb", {vocab, hidden}, tableValues(1, vocab, hidden));
    writer.addF16("text_pos_emb", {256, hidden}, tableValues(2, 256, hidden));
    writer.addF16("speech_pos_emb", {1024, hidden}, tableValues(3, 1024, hidden));
    return writer.bytes();
}

// Prompt token ids stay within 0 to 6560: index 1000 gives 7000 % 6561 = 439.
std::int32_t promptToken(std::int64_t index) { return static_cast<std::int32_t>(index * 7 % 6561); }
float promptFeatValue(std::int64_t index) { return static_cast<float>(index % 97) / 4.0F; }
float embeddingValue(std::int64_t index) { return static_cast<float>(index) / 16.0F; }

std::string voiceBytes(std::int64_t promptTokens) {
    // Two feature rows per prompt token, matching the flow's two frames per token.
    return voiceBytes(promptTokens, 2 * promptTokens, conditioningRows, multilingual.hidden);
}

std::string voiceBytes(std::int64_t promptTokens, std::int64_t featureRows, std::int64_t condRows, std::int64_t hidden) {
    SafetensorsWriter writer;
    // The conditioning embedding uses table index 4, distinct from the four in the tables file.
    writer.addF32("t3_cond_emb", {1, condRows, hidden}, tableValues(4, condRows, hidden));
    writer.addF32("prompt_feat", {1, featureRows, bands}, generated(featureRows * bands, promptFeatValue));
    writer.addI32("prompt_token", {1, promptTokens}, generated(promptTokens, promptToken));
    writer.addF32("embedding", {1, 192}, generated<float>(192, embeddingValue));
    return writer.bytes();
}

std::string tokenizerJson() {
    nlohmann::ordered_json vocabulary = {{"<pad>", 0}, {"[UNK]", 1}, {"[SPACE]", 3}, {".", 40}, {",", 41}, {"!", 42}, {"?", 43}};
    // Letters a to z take ids 10 to 35, so "c" is 12.
    for (char letter = 'a'; letter <= 'z'; ++letter) vocabulary[std::string(1, letter)] = 10 + (letter - 'a');
    // [SPACE] is listed as an added token but not marked special.
    nlohmann::ordered_json added = nlohmann::ordered_json::array({{{"id", 3}, {"content", "[SPACE]"}}});
    const char* languages[] = {"ar", "da", "de", "el", "en", "es", "fi", "fr", "hi",
                               "it", "ms", "nl", "no", "pl", "pt", "sv", "sw", "tr"};
    // The 18 language tags take ids 100 to 117 in list order, so "[en]" is 104, and each is added
    // as a special token.
    for (int index = 0; index < 18; ++index) {
        const std::string tag = std::string("[") + languages[index] + "]";
        vocabulary[tag] = 100 + index;
        added.push_back({{"id", 100 + index}, {"content", tag}, {"special", true}});
    }
    // A BPE model with an empty merge list.
    return nlohmann::ordered_json{{"model", {{"type", "BPE"}, {"vocab", vocabulary}, {"merges", nlohmann::ordered_json::array()}}},
                                  {"added_tokens", added}}
        .dump();
}

// Made once per prompt length: the tables alone are 24 MB.
std::map<std::string, std::string> auxFiles(std::int64_t promptTokens) {
    // Cached per prompt length under this lock: the first call for a length fills its entry and
    // every call returns a copy of it.
    static std::mutex mutex;
    static std::map<std::int64_t, std::map<std::string, std::string>> made;
    std::lock_guard lock(mutex);
    auto& files = made[promptTokens];
    if (files.empty()) {
        // The tables do not depend on the prompt length, so one copy serves every entry.
        static const std::string tables = tablesBytes();
        files = {{"tables/tables.safetensors", tables},
                 {"tables/voice-default.safetensors", voiceBytes(promptTokens)},
                 {"tokenizer/grapheme_mtl_merged_expanded_v1.json", tokenizerJson()}};
    }
    return files;
}

void writeAuxFiles(const fs::path& repoDir, std::int64_t promptTokens) {
    for (const auto& [path, bytes] : auxFiles(promptTokens)) {
        // Creates each file's folder first, since every path has a subfolder.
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

// A 1000 Hz sine of amplitude 0.5 at 24000 samples per second, 24 samples per period: index 6
// gives 0.5.
float sineSample(std::int64_t index) {
    return static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(index) / 24000.0));
}

namespace nano {
namespace {

// GPT-2's printable stand-ins for the 256 bytes.
std::string byteSymbol(int byte) {
    int codePoint = byte;
    // Printable bytes keep their own value as code point; the rest are numbered from 256 in byte
    // order.
    const bool printable = (byte >= 33 && byte <= 126) || (byte >= 161 && byte <= 172) || byte >= 174;
    if (!printable) {
        // Counts the non-printable bytes below this one: byte 0 maps to 256, and byte 32 to 288
        // since all 32 bytes below it are non-printable.
        int shifted = 0;
        for (int b = 0; b < byte; ++b) {
            if (!((b >= 33 && b <= 126) || (b >= 161 && b <= 172) || b >= 174)) ++shifted;
        }
        codePoint = 256 + shifted;
    }
    // The largest code point here is 256 + 67 = 323, below 0x800, so one or two UTF-8 bytes always
    // suffice.
    std::string utf8;
    if (codePoint < 0x80) {
        utf8 += static_cast<char>(codePoint);
    } else {
        utf8 += static_cast<char>(0xC0 | (codePoint >> 6));
        utf8 += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
    return utf8;
}

}  // namespace

// Prefill and decode file names are the same for both nano families; only the flow and vocoder
// names carry the extended capacity.
std::map<std::string, ScriptedFunction> modelFunctions(bool extended, const ModelOptions& options) {
    ChatterboxScriptedModels::registerOnce();
    const auto p = parameters(options, extended ? "nano-extended" : "nano");
    return {{"T3Nano-Prefill-T512-M1536-fp16.mlmodelc", {"ChatterboxScriptedPrefill", p}},
            {"T3Nano-Decode-M1536-fp16-stateful.mlmodelc", {"ChatterboxScriptedDecode", p}},
            {extended ? "FlowMean-N1000-fp16.mlmodelc" : "FlowMean-N500-fp16.mlmodelc", {"ChatterboxScriptedFlow", p}},
            {extended ? "HiFT-T2000-fp16.mlmodelc" : "HiFT-T1000-fp16.mlmodelc", {"ChatterboxScriptedVocoder", p}}};
}

void writeModels(const fs::path& repoDir, bool extended, const ModelOptions& options) {
    for (const auto& [file, function] : modelFunctions(extended, options)) writeScriptedBundle(repoDir / file, function);
}

// text_emb has `textRows` rows; the speech table has 6563, the nano logit width.
std::string tablesBytes(std::int64_t textRows) {
    SafetensorsWriter writer;
    writer.addF16("text_emb", {textRows, hidden}, tableValues(0, textRows, hidden));
    writer.addF16("speech_emb", {6563, hidden}, tableValues(1, 6563, hidden));
    return writer.bytes();
}

std::string voiceBytes(std::int64_t promptTokens, std::int64_t featureRows) {
    return chatterbox::voiceBytes(promptTokens, featureRows, conditioningRows, hidden);
}

// Every byte is its own token, with its value as the id.
std::string vocabJson() {
    nlohmann::ordered_json vocabulary = nlohmann::ordered_json::object();
    // 256 entries, each keyed by its byte's symbol.
    for (int byte = 0; byte < 256; ++byte) vocabulary[byteSymbol(byte)] = byte;
    return vocabulary.dump();
}

// Made once per prompt length: the text table alone is 77 MB.
std::map<std::string, std::string> auxFiles(std::int64_t promptTokens) {
    // Same per-length caching as the multilingual auxFiles, with its own lock and map.
    static std::mutex mutex;
    static std::map<std::int64_t, std::map<std::string, std::string>> made;
    std::lock_guard lock(mutex);
    auto& files = made[promptTokens];
    if (files.empty()) {
        static const std::string tables = tablesBytes();
        files = {{"tables/tables.safetensors", tables},
                 {"tables/voice-default.safetensors", voiceBytes(promptTokens, 2 * promptTokens)},
                 {"tokenizer/vocab.json", vocabJson()},
                 {"tokenizer/merges.txt", "#version: 0.2\n"},
                 {"tokenizer/added_tokens.json", "{}"}};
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
    HubRepository repo("Norvale/chatterbox-nano-coreml");
    for (const bool extended : {false, true}) {
        for (const auto& [file, function] : modelFunctions(extended, options)) {
            // From the extended family only the FlowMean and HiFT bundles are added, since its
            // prefill and decode share the standard file names and sizes.
            if (!extended || file.starts_with("FlowMean") || file.starts_with("HiFT")) repo.bundle(file, function);
        }
    }
    if (withAuxFiles) {
        for (const auto& [path, bytes] : auxFiles(promptTokens)) repo.file(path, bytes);
    }
    return repo;
}

}  // namespace nano

}  // namespace testsupport::chatterbox
