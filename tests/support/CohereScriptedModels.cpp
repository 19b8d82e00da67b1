#include "tests/support/CohereScriptedModels.hpp"

#include <atomic>
#include <cstring>
#include <fstream>
#include <mutex>

using namespace platform::ml;

namespace testsupport {

namespace {

// The encoder reads a [1, 128, 3500] input and answers with 438 frames of width 4; each of the 8
// layers has a k and a v cache of [1, 8, 108, 128].
constexpr std::int64_t bands = 128;
constexpr std::int64_t melFrames = 3500;
constexpr std::int64_t encoderFrames = 438;
constexpr std::int64_t hiddenWidth = 4;
constexpr std::int64_t layers = 8;
constexpr std::int64_t positions = 108;
constexpr std::int64_t vocabulary = 16384;
// The token tokensThenEnd scores outside a window's token list.
constexpr int endToken = 3;
const MLShape cacheShape{1, 8, positions, 128};

// Any other name, including an empty one, means float32.
MLMultiArrayDataType typeNamed(const std::string& name) {
    return name == "float16" ? MLMultiArrayDataType::float16 : MLMultiArrayDataType::float32;
}

// calls and steps grow only for models built with record on, while callCount and stepCount count
// every prediction.
struct Records {
    std::mutex mutex;
    std::map<int, CohereScript> scripts;
    std::vector<CohereEncoderCall> calls;
    std::vector<CohereDecoderStep> steps;
    std::size_t callCount = 0;
    std::size_t stepCount = 0;
};

// A function-local static, built on first use.
Records& records() {
    static Records instance;
    return instance;
}

// Precondition: the named feature exists and holds a multi-array; the code does not check.
const MLMultiArray& input(const MLFeatureProvider& inputs, const std::string& name) {
    return *inputs.featureValue(name)->multiArrayValue();
}

// Reads element by element through value(), so float16 or int32 arrays also come back as floats.
std::vector<float> values(const MLMultiArray& array) {
    std::vector<float> result(static_cast<std::size_t>(array.count()));
    for (std::size_t i = 0; i < result.size(); ++i) result[i] = static_cast<float>(array.value(static_cast<std::int64_t>(i)));
    return result;
}

std::vector<std::string> cacheNames() {
    std::vector<std::string> names;
    for (std::int64_t layer = 0; layer < layers; ++layer) {
        names.push_back("k_cache_" + std::to_string(layer));
        names.push_back("v_cache_" + std::to_string(layer));
    }
    return names;
}

class Encoder : public ScriptedModel {
public:
    // The fault "noHidden" renames the output, and "flatHidden" makes it one-dimensional with 438
    // × 4 = 1752 values.
    explicit Encoder(const ScriptedParameters& parameters)
        : key_(static_cast<int>(parameters.integer("key", 0))), type_(typeNamed(parameters.text("hiddenType"))),
          record_(parameters.text("record", "1") == "1"),
          output_(parameters.text("fault") == "noHidden" ? "encoder_output" : "hidden_states"),
          shape_(parameters.text("fault") == "flatHidden" ? platform::ml::MLShape{encoderFrames * hiddenWidth}
                                                         : platform::ml::MLShape{1, encoderFrames, hiddenWidth}) {
        description_.inputDescriptionsByName = {
            {"input_features", multiArrayFeature("input_features", MLMultiArrayDataType::float32, {1, bands, melFrames})},
            {"feature_length", multiArrayFeature("feature_length", MLMultiArrayDataType::int32, {1})}};
        description_.outputDescriptionsByName = {
            {output_, multiArrayFeature(output_, type_, shape_)}};
    }

    void predict(const MLFeatureProvider& inputs, MLState*, MLPredictionOutputs& outputs) const override {
        const auto features = input(inputs, "input_features").storage<float>();
        // Row-major [1, 128, 3500] puts band 0 in the first 3500 values.
        CohereEncoderCall call{static_cast<int>(input(inputs, "feature_length").value(0)),
                               std::vector<float>(features.begin(), features.begin() + melFrames)};
        double sum = 0;
        for (const float value : call.band0) sum += value;
        // Example: length 3000, band-0 sum 7000, key 5, first call: each frame becomes [3000, 2,
        // 5, 0]; calls_ is per instance and atomic because predict is const.
        const double channels[hiddenWidth] = {static_cast<double>(call.featureLength), sum / melFrames,
                                              static_cast<double>(key_), static_cast<double>(calls_++)};
        MLMultiArray& hidden = outputs.array(output_, shape_);
        // Index t·4 + c addresses the same element in the three-dimensional and the flat shape.
        for (std::int64_t t = 0; t < encoderFrames; ++t) {
            for (std::int64_t c = 0; c < hiddenWidth; ++c) hidden.setValue(t * hiddenWidth + c, channels[c]);
        }
        std::lock_guard lock(records().mutex);
        ++records().callCount;
        if (record_) records().calls.push_back(std::move(call));
    }

private:
    int key_;
    MLMultiArrayDataType type_;
    bool record_;
    std::string output_;
    platform::ml::MLShape shape_;
    mutable std::atomic<int> calls_{0};
};

class Decoder : public ScriptedModel {
public:
    // The cache type defaults to float16; the logits and hidden types default to float32.
    explicit Decoder(const ScriptedParameters& parameters)
        : cacheType_(typeNamed(parameters.text("cacheType", "float16"))),
          logitsType_(typeNamed(parameters.text("logitsType"))), fault_(parameters.text("fault")),
          record_(parameters.text("record", "1") == "1") {
        const auto hiddenType = typeNamed(parameters.text("hiddenType"));
        auto& in = description_.inputDescriptionsByName;
        in = {{"input_id", multiArrayFeature("input_id", MLMultiArrayDataType::int32, {1, 1})},
              {"position_id", multiArrayFeature("position_id", MLMultiArrayDataType::int32, {1, 1})},
              {"encoder_hidden_states",
               multiArrayFeature("encoder_hidden_states", hiddenType, {1, encoderFrames, hiddenWidth})},
              {"cross_attention_mask", multiArrayFeature("cross_attention_mask", cacheType_, {1, 1, 1, encoderFrames})}};
        auto selfMask = multiArrayFeature("attention_mask", cacheType_, {1, 1, 1, positions});
        // Variant v1 gives the self-attention mask a last dimension that may range from 1 to 108.
        if (parameters.text("variant") == "v1") {
            selfMask.multiArrayConstraint->shape = {1, 1, 1, 1};
            selfMask.multiArrayConstraint->sizeRanges = {{1, 1}, {1, 1}, {1, 1}, {1, positions}};
        }
        in.emplace("attention_mask", selfMask);
        auto& out = description_.outputDescriptionsByName;
        // Each fault drops one feature: noLogits the logits, noCacheInput the k_cache_0 input,
        // noV3Out the v_cache_3_out output.
        if (fault_ != "noLogits") {
            out.emplace("logits", multiArrayFeature("logits", logitsType_, {1, 1, vocabulary}));
        }
        for (const auto& name : cacheNames()) {
            if (name != "k_cache_0" || fault_ != "noCacheInput") in.emplace(name, multiArrayFeature(name, cacheType_, cacheShape));
            if (name != "v_cache_3" || fault_ != "noV3Out") {
                out.emplace(name + "_out", multiArrayFeature(name + "_out", cacheType_, cacheShape));
            }
        }
    }

    void predict(const MLFeatureProvider& inputs, MLState*, MLPredictionOutputs& outputs) const override {
        const MLMultiArray& hidden = input(inputs, "encoder_hidden_states");
        // Values 2 and 3 are frame 0's key and call-count channels as the encoder wrote them.
        const int key = static_cast<int>(hidden.value(2));
        CohereDecoderStep step;
        step.window = static_cast<int>(hidden.value(3));
        step.inputId = static_cast<int>(input(inputs, "input_id").value(0));
        step.positionId = static_cast<int>(input(inputs, "position_id").value(0));
        step.attentionShape = input(inputs, "attention_mask").shape();
        step.attentionMask = values(input(inputs, "attention_mask"));
        step.crossMask = values(input(inputs, "cross_attention_mask"));
        // The step keeps addresses of the hidden input and the caches rather than copies.
        step.hidden = &hidden;
        writeLogits(outputs, key, step.window, step.positionId);
        for (const auto& name : cacheNames()) {
            const MLMultiArray& cache = input(inputs, name);
            step.cacheInputs.push_back(&cache);
            // Marks are counted on the cache as received, before this step writes its own mark.
            step.cacheMarks.push_back(marks(cache));
            if (!description_.outputDescriptionsByName.contains(name + "_out")) {
                // A null entry keeps cacheOutputs aligned index by index with cacheNames.
                step.cacheOutputs.push_back(nullptr);
                continue;
            }
            MLMultiArray& updated = outputs.array(name + "_out", cacheShape);
            std::memcpy(updated.dataPointer(), cache.dataPointer(), cache.byteCount());
            // Writes position + 1 at [0, 0, position, 0], so position 0 still leaves a nonzero
            // mark (position 5 writes 6); positions of 108 or more copy the cache unmarked.
            if (step.positionId < positions) updated.setValueAt({0, 0, step.positionId, 0}, step.positionId + 1);
            step.cacheOutputs.push_back(&updated);
        }
        std::lock_guard lock(records().mutex);
        ++records().stepCount;
        if (record_) records().steps.push_back(std::move(step));
    }

private:
    // Counts nonzero slots in head 0, channel 0; after steps at positions 0 to 4 are fed back, the
    // next input shows 5.
    static int marks(const MLMultiArray& cache) {
        int marked = 0;
        for (std::int64_t slot = 0; slot < positions; ++slot) marked += cache.valueAt({0, 0, slot, 0}) != 0;
        return marked;
    }

    void writeLogits(MLPredictionOutputs& outputs, int key, int window, int step) const {
        if (fault_ == "noLogits") return;
        std::map<int, float> scores;
        {
            std::lock_guard lock(records().mutex);
            const auto found = records().scripts.find(key);
            // The script runs under the records mutex, so it must not call CohereScriptedModels
            // members; with no script for the key, no score is written.
            if (found != records().scripts.end()) scores = found->second(window, step);
        }
        MLMultiArray& logits = outputs.array("logits", {1, 1, vocabulary});
        for (const auto& [id, score] : scores) logits.setValue(id, score);
    }

    MLMultiArrayDataType cacheType_;
    MLMultiArrayDataType logitsType_;
    std::string fault_;
    bool record_;
};

// record becomes "1" or "0" to match the constructors' default of "1".
ScriptedParameters parameters(const CohereBundleOptions& options) {
    return {{"key", std::to_string(options.key)}, {"hiddenType", options.hiddenType},
            {"cacheType", options.cacheType},    {"logitsType", options.logitsType},
            {"variant", options.variant},        {"fault", options.fault},
            {"record", options.record ? "1" : "0"}};
}

}  // namespace

// call_once registers each name once, however many tests call this.
void CohereScriptedModels::registerOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        ScriptedModelRegistry::add("CohereScriptedEncoder",
                                   [](const ScriptedParameters& p) { return std::make_unique<Encoder>(p); });
        ScriptedModelRegistry::add("CohereScriptedDecoder",
                                   [](const ScriptedParameters& p) { return std::make_unique<Decoder>(p); });
    });
}

// Replaces any script already stored under the key.
void CohereScriptedModels::script(int key, CohereScript script) {
    std::lock_guard lock(records().mutex);
    records().scripts[key] = std::move(script);
}

std::vector<CohereEncoderCall> CohereScriptedModels::encoderCalls() {
    std::lock_guard lock(records().mutex);
    return records().calls;
}

std::vector<CohereDecoderStep> CohereScriptedModels::decoderSteps() {
    std::lock_guard lock(records().mutex);
    return records().steps;
}

std::size_t CohereScriptedModels::encoderCallCount() {
    std::lock_guard lock(records().mutex);
    return records().callCount;
}

std::size_t CohereScriptedModels::decoderStepCount() {
    std::lock_guard lock(records().mutex);
    return records().stepCount;
}

// The encoders' own calls_ counters are not part of Records and are not reset.
void CohereScriptedModels::reset() {
    std::lock_guard lock(records().mutex);
    records().scripts.clear();
    records().calls.clear();
    records().steps.clear();
    records().callCount = 0;
    records().stepCount = 0;
}

// perWindow must not be empty; windows past the end use the last list. Example: {{7, 8}} gives 7
// at step 9 and 8 at step 10, and end token 3 at step 8 or 11, each scored 10.
CohereScript tokensThenEnd(std::vector<std::vector<int>> perWindow) {
    return [perWindow = std::move(perWindow)](int window, int step) -> std::map<int, float> {
        const auto& tokens = perWindow[std::min<std::size_t>(static_cast<std::size_t>(window), perWindow.size() - 1)];
        const int index = step - 9;
        if (index < 0 || index >= static_cast<int>(tokens.size())) return {{endToken, 10.0f}};
        return {{tokens[static_cast<std::size_t>(index)], 10.0f}};
    };
}

ScriptedFunction cohereEncoder(const CohereBundleOptions& options) { return {"CohereScriptedEncoder", parameters(options)}; }

ScriptedFunction cohereDecoder(const CohereBundleOptions& options) { return {"CohereScriptedDecoder", parameters(options)}; }

// Only "v1" selects the older file name; every other variant gets the _v2 name.
std::string cohereDecoderFile(const CohereBundleOptions& options) {
    return options.variant == "v1" ? "cohere_decoder_cache_external.mlmodelc"
                                   : "cohere_decoder_cache_external_v2.mlmodelc";
}

void writeCohereModels(const std::filesystem::path& folder, const CohereBundleOptions& options,
                       const std::optional<std::string>& vocabularyJson) {
    // Registers first, so the bundles' model names resolve; vocab.json is written only when text
    // is given.
    CohereScriptedModels::registerOnce();
    writeScriptedBundle(folder / "cohere_encoder.mlmodelc", cohereEncoder(options));
    writeScriptedBundle(folder / cohereDecoderFile(options), cohereDecoder(options));
    if (vocabularyJson) std::ofstream(folder / "vocab.json", std::ios::binary) << *vocabularyJson;
}

}  // namespace testsupport
