#include "tests/support/NeuTtsScriptedModels.hpp"

#include "platform/dsp/HalfPrecision.hpp"
#include "platform/ml/MLModelBackend.hpp"

#include <algorithm>
#include <iomanip>
#include <mutex>
#include <sstream>

using namespace platform::ml;

namespace testsupport::neutts {
namespace {

// The record and the mutex guarding it; load order, prefill input, and each decode and codec call
// all land here.
struct Shared {
    std::mutex mutex;
    Record record;
};

Shared& shared() {
    static Shared instance;
    return instance;
}

// Unknown or empty names fall back to float32.
MLMultiArrayDataType typeNamed(const std::string& name) {
    if (name == "float16") return MLMultiArrayDataType::float16;
    if (name == "float64") return MLMultiArrayDataType::float64;
    return MLMultiArrayDataType::float32;
}

// Each draw becomes its fallback followed by ,id:value pairs and a ';', e.g. fallback -1 with {5:
// 2} -> "-1,5:2;". Nine significant digits let each float survive the round trip through text.
std::string scriptText(const std::vector<DrawLogits>& script) {
    std::ostringstream text;
    text << std::setprecision(9);
    for (const auto& draw : script) {
        text << draw.fallback;
        for (const auto& [id, value] : draw.values) text << ',' << id << ':' << value;
        text << ';';
    }
    return text.str();
}

// Splits on ';' into draws and each draw on ','; the first field is the fallback and the rest are
// id:value. Empty text yields an empty script.
std::vector<DrawLogits> parseScript(const std::string& text) {
    std::vector<DrawLogits> script;
    std::stringstream draws(text);
    for (std::string draw; std::getline(draws, draw, ';');) {
        std::stringstream entries(draw);
        std::string entry;
        std::getline(entries, entry, ',');
        DrawLogits logits{{}, std::stof(entry)};
        while (std::getline(entries, entry, ',')) {
            const auto colon = entry.find(':');
            logits.values[std::stoll(entry.substr(0, colon))] = std::stof(entry.substr(colon + 1));
        }
        script.push_back(std::move(logits));
    }
    return script;
}

// Wraps each name in commas, e.g. {a, b} -> ",a,b,", so listed matches whole names only: kv_k is
// not found inside kv_k_0. An empty set gives "," and matches nothing.
std::string nameList(const std::set<std::string>& names) {
    std::string text = ",";
    for (const auto& name : names) text += name + ",";
    return text;
}

bool listed(const ScriptedParameters& parameters, const std::string& name) {
    return parameters.text("omit").find("," + name + ",") != std::string::npos;
}

// Writes floats into an array of any floating type, in storage order.
void writeFloats(MLMultiArray& array, std::int64_t begin, std::int64_t count, float value) {
    // Any type other than float16 or float64 is written as float32.
    switch (array.dataType()) {
        case MLMultiArrayDataType::float16: {
            std::uint16_t half = 0;
            platform::dsp::HalfPrecision::floatToHalf(&value, &half, 1);
            // The value is converted once, and its half-precision bits are repeated count times.
            std::fill_n(static_cast<std::uint16_t*>(array.dataPointer()) + begin, count, half);
            break;
        }
        case MLMultiArrayDataType::float64:
            std::fill_n(static_cast<double*>(array.dataPointer()) + begin, count, static_cast<double>(value));
            break;
        default: std::fill_n(static_cast<float*>(array.dataPointer()) + begin, count, value);
    }
}

// Reads float16 storage, or float32 storage for every other type.
float readFloat(const MLMultiArray& array, std::int64_t index) {
    if (array.dataType() == MLMultiArrayDataType::float16) {
        float value = 0;
        platform::dsp::HalfPrecision::halfToFloat(static_cast<const std::uint16_t*>(array.dataPointer()) + index, &value, 1);
        return value;
    }
    return static_cast<const float*>(array.dataPointer())[index];
}

// Value-cache contents are the key-cache values negated and shifted by -0.5, so the two caches
// differ and each k/v pair at one index sums to -0.5.
float valueCacheValue(std::int64_t index) { return -cacheValue(index) - 0.5F; }

// Called from each model's constructor, so loadOrder lists roles in construction order.
void loaded(const char* role) {
    std::lock_guard lock(shared().mutex);
    shared().record.loadOrder.emplace_back(role);
}

class ScriptedLanguageModel : public ScriptedModel {
protected:
    ScriptedLanguageModel(const ScriptedParameters& parameters, const char* role)
        : parameters_(parameters),
          vocabulary_(parameters.integer("vocabularySize", 0)),
          script_(parseScript(parameters.text("script"))),
          logitsType_(typeNamed(parameters.text("logitsType"))) {
        loaded(role);
    }

    // A listed output is simply not declared, so the model description lacks it.
    void declareOutput(const std::string& name, MLMultiArrayDataType type, const MLShape& shape) {
        if (!listed(parameters_, name)) description_.outputDescriptionsByName.emplace(name, multiArrayFeature(name, type, shape));
    }
    // Inputs are always int32 and always declared, whatever the omit list says.
    void declareInput(const std::string& name, const MLShape& shape) {
        description_.inputDescriptionsByName.emplace(name, multiArrayFeature(name, MLMultiArrayDataType::int32, shape));
    }

    // An omitted output returns before any array is made. With an empty script the array is made
    // but left unwritten. Otherwise every class gets the fallback, and then the listed ids are
    // overwritten.
    void writeLogits(MLPredictionOutputs& outputs, const std::string& name, std::int64_t draw) const {
        if (listed(parameters_, name)) return;
        MLMultiArray& logits = outputs.array(name, {1, vocabulary_});
        if (script_.empty()) return;
        // Draws past the script's end reuse its last entry: draw 5 of a three-draw script plays
        // entry 2.
        const auto& step = script_[static_cast<std::size_t>(std::min<std::int64_t>(draw, std::ssize(script_) - 1))];
        writeFloats(logits, 0, vocabulary_, step.fallback);
        for (const auto& [id, value] : step.values) writeFloats(logits, id, 1, value);
    }

    ScriptedParameters parameters_;
    std::int64_t vocabulary_;
    std::vector<DrawLogits> script_;
    MLMultiArrayDataType logitsType_;
};

class Prefill : public ScriptedLanguageModel {
public:
    // cacheValues defaults to cacheElements; fillCaches 0 leaves the caches allocated but
    // unwritten.
    explicit Prefill(const ScriptedParameters& parameters)
        : ScriptedLanguageModel(parameters, "prefill"),
          cacheValues_(parameters.integer("cacheValues", cacheElements)),
          cacheType_(typeNamed(parameters.text("cacheType"))),
          fillCaches_(parameters.integer("fillCaches", 1) == 1) {
        declareInput("input_ids", {1, 768});
        declareInput("input_len", {1});
        declareOutput("logits_last", logitsType_, {1, vocabulary_});
        declareOutput("kv_k", cacheType_, {cacheValues_});
        declareOutput("kv_v", cacheType_, {cacheValues_});
    }

    void predict(const MLFeatureProvider& inputs, MLState*, MLPredictionOutputs& outputs) const override {
        // The whole id window and the length replace whatever an earlier prefill recorded.
        const auto ids = inputs.featureValue("input_ids")->multiArrayValue()->storage<std::int32_t>();
        const auto length = inputs.featureValue("input_len")->multiArrayValue()->storage<std::int32_t>()[0];
        {
            std::lock_guard lock(shared().mutex);
            shared().record.prefillIds.assign(ids.begin(), ids.end());
            shared().record.prefillLength = length;
        }
        // Prefill always plays draw 0.
        writeLogits(outputs, "logits_last", 0);
        fillCache(outputs, "kv_k", cacheValue);
        fillCache(outputs, "kv_v", valueCacheValue);
    }

private:
    void fillCache(MLPredictionOutputs& outputs, const std::string& name, float (*value)(std::int64_t)) const {
        if (listed(parameters_, name)) return;
        MLMultiArray& cache = outputs.array(name, {cacheValues_});
        if (!fillCaches_) return;
        // Values are built in 4096-element batches on the stack and converted one batch at a time:
        // 10000 values go as 4096, 4096 and 1808.
        constexpr std::int64_t chunk = 4096;
        float values[chunk];
        for (std::int64_t begin = 0; begin < cacheValues_; begin += chunk) {
            const std::int64_t count = std::min(chunk, cacheValues_ - begin);
            for (std::int64_t j = 0; j < count; ++j) values[j] = value(begin + j);
            // float16 caches are converted; every other type is copied as float32.
            if (cache.dataType() == MLMultiArrayDataType::float16) {
                platform::dsp::HalfPrecision::floatToHalf(
                    values, static_cast<std::uint16_t*>(cache.dataPointer()) + begin, static_cast<std::size_t>(count));
            } else {
                std::copy_n(values, count, static_cast<float*>(cache.dataPointer()) + begin);
            }
        }
    }

    std::int64_t cacheValues_;
    MLMultiArrayDataType cacheType_;
    bool fillCaches_;
};

class Decode : public ScriptedLanguageModel {
public:
    explicit Decode(const ScriptedParameters& parameters) : ScriptedLanguageModel(parameters, "decode") {
        declareInput("input_id", {1, 1});
        declareInput("cur_len", {1});
        declareOutput("logits", logitsType_, {1, vocabulary_});
        // The default state size is declared with the four-axis [1,4,2048,128] shape; any other
        // size is declared flat.
        const std::int64_t values = parameters.integer("stateValues", layerElements);
        const MLShape shape = values == layerElements ? MLShape{1, 4, 2048, 128} : MLShape{values};
        // 28 layers, each with a kv_k_ and a kv_v_ state, 56 in all before omissions.
        for (int layer = 0; layer < 28; ++layer) {
            for (const char* prefix : {"kv_k_", "kv_v_"}) {
                const std::string name = prefix + std::to_string(layer);
                if (listed(parameters, name)) continue;
                description_.stateDescriptionsByName.emplace(
                    name, multiArrayFeature(name, typeNamed(parameters.text("stateType")), shape));
            }
        }
    }

    void predict(const MLFeatureProvider& inputs, MLState* state, MLPredictionOutputs& outputs) const override {
        const auto token = inputs.featureValue("input_id")->multiArrayValue()->storage<std::int32_t>()[0];
        const auto position = inputs.featureValue("cur_len")->multiArrayValue()->storage<std::int32_t>()[0];
        double checksum = 0;
        // Adds the first and last element of each declared state buffer. The total equals
        // seededChecksum when each buffer's two ends hold the cache values at its layer's first
        // and last index.
        for (const auto& [name, description] : description_.stateDescriptionsByName) {
            const MLMultiArray& tensor = state->buffer(name);
            checksum += readFloat(tensor, 0) + readFloat(tensor, tensor.count() - 1);
        }
        std::int64_t draw = 0;
        {
            std::lock_guard lock(shared().mutex);
            shared().record.decodeCalls.push_back({token, position, checksum});
            // Picks the draw by position relative to the prefill: after a 10-token prefill,
            // cur_len 10 plays draw 1, because prefill used draw 0. The prefill length is read
            // under the same lock that set it.
            draw = position - shared().record.prefillLength + 1;
        }
        writeLogits(outputs, "logits", draw);
    }
};

class Codec : public ScriptedModel {
public:
    explicit Codec(const ScriptedParameters& parameters) : parameters_(parameters) {
        loaded("codec");
        // codes takes 1 to 2000 ids on its second axis; audio is flexible up to 480 samples per
        // code.
        MLFeatureDescription codes = multiArrayFeature("codes", MLMultiArrayDataType::int32, {1, 1});
        codes.multiArrayConstraint->sizeRanges = {{1, 1}, {1, 2000}};
        description_.inputDescriptionsByName.emplace("codes", codes);
        if (!listed(parameters, "audio")) {
            MLFeatureDescription audio =
                multiArrayFeature("audio", typeNamed(parameters.text("audioType")), {1, 1, 480});
            audio.multiArrayConstraint->sizeRanges = {{1, 1}, {1, 1}, {1, 2000 * 480}};
            description_.outputDescriptionsByName.emplace("audio", audio);
        }
    }

    void predict(const MLFeatureProvider& inputs, MLState*, MLPredictionOutputs& outputs) const override {
        const auto codes = inputs.featureValue("codes")->multiArrayValue()->storage<std::int32_t>();
        const auto count = static_cast<std::int64_t>(codes.size());
        {
            std::lock_guard lock(shared().mutex);
            // The code count is recorded even when audio is omitted.
            shared().record.codecCounts.push_back(count);
        }
        if (listed(parameters_, "audio")) return;
        MLMultiArray& audio = outputs.array("audio", {1, 1, count * 480});
        // Each code yields 480 samples: sample 0 holds code / 65536, and samples 1..479 hold 1.5
        // at even code positions and -1.5 at odd ones. Codes {65536, 3} give 1.0 then 479 x 1.5,
        // then 3/65536 then 479 x -1.5.
        for (std::int64_t i = 0; i < count; ++i) {
            writeFloats(audio, i * 480, 1, static_cast<float>(codes[static_cast<std::size_t>(i)]) / 65536.0F);
            writeFloats(audio, i * 480 + 1, 479, i % 2 == 0 ? 1.5F : -1.5F);  // beyond ±1: nothing clamps
        }
    }

private:
    ScriptedParameters parameters_;
};

// Registers once per process, however many times bundles is called.
void registerModels() {
    static std::once_flag once;
    std::call_once(once, [] {
        ScriptedModelRegistry::add("NeuTtsScriptedPrefill",
                                   [](const ScriptedParameters& p) { return std::make_unique<Prefill>(p); });
        ScriptedModelRegistry::add("NeuTtsScriptedDecode",
                                   [](const ScriptedParameters& p) { return std::make_unique<Decode>(p); });
        ScriptedModelRegistry::add("NeuTtsScriptedCodec",
                                   [](const ScriptedParameters& p) { return std::make_unique<Codec>(p); });
    });
}

}  // namespace

// The layer number, index / layerElements, plus eighths from the index's low three bits; index 3
// in layer 0 gives 0.375.
float cacheValue(std::int64_t index) {
    return static_cast<float>(index / layerElements) + static_cast<float>(index % 8) / 8.0F;
}

// All three models share one parameter map, and each reads only the keys it needs.
std::map<std::string, ScriptedFunction> bundles(const Options& options) {
    registerModels();
    const ScriptedParameters parameters{{"vocabularySize", std::to_string(options.vocabularySize)},
                                        {"script", scriptText(options.script)},
                                        {"logitsType", options.logitsType},
                                        {"audioType", options.audioType},
                                        {"cacheType", options.cacheType},
                                        {"cacheValues", std::to_string(options.cacheValues)},
                                        {"stateValues", std::to_string(options.stateValues)},
                                        {"stateType", options.stateType},
                                        {"omit", nameList(options.omit)},
                                        {"fillCaches", options.fillCaches ? "1" : "0"}};
    return {{"LM-Prefill-T768-M2048-fp16.mlmodelc", {"NeuTtsScriptedPrefill", parameters}},
            {"LM-Decode-M2048-fp16-stateful.mlmodelc", {"NeuTtsScriptedDecode", parameters}},
            {"NeuCodec-Decoder-fp16.mlmodelc", {"NeuTtsScriptedCodec", parameters}}};
}

void writeBundles(const std::filesystem::path& folder, const Options& options) {
    for (const auto& [file, function] : bundles(options)) writeScriptedBundle(folder / file, function);
}

// Returns a copy taken under the lock.
Record record() {
    std::lock_guard lock(shared().mutex);
    return shared().record;
}

void reset() {
    std::lock_guard lock(shared().mutex);
    shared().record = {};
}

// For each of the 28 layers, takes the layer's first and last index and adds the key and value
// cache values there. Because valueCacheValue is -cacheValue - 0.5, each pair adds -0.5, so the
// total is 56 x -0.5 = -28.
double seededChecksum() {
    double sum = 0;
    for (std::int64_t layer = 0; layer < 28; ++layer) {
        for (const std::int64_t j : {layer * layerElements, layer * layerElements + layerElements - 1}) {
            sum += cacheValue(j) + valueCacheValue(j);
        }
    }
    return sum;
}

}  // namespace testsupport::neutts
