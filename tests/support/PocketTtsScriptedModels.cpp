/*
 * Registers three scripted model kinds for PocketTTS tests, along with the builders that describe
 * them. A described model only declares the inputs and outputs listed in its parameters and counts
 * how often each id is constructed; it throws if asked to predict. A step model computes as a
 * conditioner, flow-LM step, flow decoder or Mimi decoder, marking cache positions with input
 * values so tests can read back what each call wrote. A stateful model offers prefill and generate
 * functions over per-layer state buffers in several layouts. Computing models append every call's
 * inputs to a per-id record under one mutex, which recordedCalls, clearRecordedCalls and
 * takeRecordedCallCount read or drain.
 */
#include "tests/support/PocketTtsScriptedModels.hpp"

#include "platform/ml/ScriptedModel.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <sstream>
#include <stdexcept>
#include <time.h>
#include <utility>

namespace testsupport::pocket_tts {
namespace {

using namespace platform::ml;

// Registry name of the described kind; registerOnce adds it before describedFunction builds a
// function.
const char* const describedModel = "pocket_tts_described";

// Encodes a feature as a parameter value: a missing shape becomes the text integer (an int64
// scalar), otherwise shape followed by the dimensions, e.g. {1, 32} becomes "shape 1 32".
// featureOf reads it back.
std::string shapeText(const std::optional<MLShape>& shape) {
    if (!shape) return "integer";
    std::string text = "shape";
    for (const auto dimension : *shape) text += " " + std::to_string(dimension);
    return text;
}

MLFeatureDescription featureOf(const std::string& name, const std::string& text) {
    if (text == "integer") return {name, MLFeatureType::int64, std::nullopt, false};
    // substr(5) skips the word shape, leaving space-separated dimensions that the stream reads
    // until it fails; every shaped feature becomes float32.
    std::istringstream stream(text.substr(5));
    MLShape shape;
    for (std::int64_t dimension = 0; stream >> dimension;) shape.push_back(dimension);
    return multiArrayFeature(name, MLMultiArrayDataType::float32, shape);
}

// Construction counts per id, incremented by each DescribedModel and read by loadCount.
std::mutex countMutex;
std::map<std::string, int> counts;

// Model that only carries a description: each parameter other than id is input:name or output:name
// mapped to a shape text, and any prediction throws a logic_error.
class DescribedModel : public ScriptedModel {
public:
    explicit DescribedModel(const ScriptedParameters& parameters) {
        {
            std::lock_guard lock(countMutex);
            ++counts[parameters.text("id")];
        }
        for (const auto& [key, value] : parameters.values()) {
            if (key == "id") continue;
            // The feature name is everything after the first colon; any key that does not start
            // with input: becomes an output.
            const std::string name = key.substr(key.find(':') + 1);
            auto& features = key.starts_with("input:") ? description_.inputDescriptionsByName
                                                       : description_.outputDescriptionsByName;
            features.emplace(name, featureOf(name, value));
        }
    }
    void predict(const MLFeatureProvider&, MLState*, MLPredictionOutputs&) const override {
        throw std::logic_error("a described PocketTTS model does not predict");
    }
};

void registerOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        ScriptedModelRegistry::add(describedModel, [](const ScriptedParameters& parameters) {
            return std::make_unique<DescribedModel>(parameters);
        });
    });
}


// --- Computing models ---

constexpr std::int64_t cachePositions = 512;
// There are 512 cache positions, and each spans 1024 values (16 × 64). The step models mark only
// the first value of a position.
constexpr std::int64_t positionWidth = 1024;

// Recorded calls per id; recordMutex also guards copySeconds.
std::mutex recordMutex;
std::map<std::string, std::vector<RecordedCall>> records;

// Writes the logits as a comma list with 9 significant digits, enough for each float to come back
// unchanged through parseFloats.
std::string joinFloats(const std::vector<float>& values) {
    std::ostringstream text;
    text.precision(9);
    for (std::size_t index = 0; index < values.size(); ++index) text << (index ? "," : "") << values[index];
    return text.str();
}

// Splits on commas; an empty text gives no values, and the models then use the default logit of
// −10.
std::vector<float> parseFloats(const std::string& text) {
    std::vector<float> values;
    std::stringstream stream(text);
    for (std::string item; std::getline(stream, item, ',');) values.push_back(std::stof(item));
    return values;
}

// Space-separated dimensions for the latentShape parameter; an empty shape gives an empty text,
// and parseShape turns that back into an empty shape.
std::string joinShape(const MLShape& shape) {
    std::string text;
    for (const auto dimension : shape) text += (text.empty() ? "" : " ") + std::to_string(dimension);
    return text;
}

MLShape parseShape(const std::string& text) {
    std::istringstream stream(text);
    MLShape shape;
    for (std::int64_t dimension = 0; stream >> dimension;) shape.push_back(dimension);
    return shape;
}

// Records, for every multi-array input, the array's address and shape, plus its values as floats
// when it has at most 2048 elements, so large caches keep only the address and shape. Non-array
// inputs are skipped. The call is built before the lock is taken, so only the append is
// serialized.
void recordInputs(const std::string& id, const MLFeatureProvider& inputs) {
    RecordedCall call;
    for (const auto& name : inputs.featureNames()) {
        const auto array = inputs.featureValue(name)->multiArrayValue();
        if (!array) continue;
        RecordedInput recorded{array.get(), array->shape(), {}};
        if (array->count() <= 2048) {
            for (std::int64_t index = 0; index < array->count(); ++index) {
                recorded.values.push_back(static_cast<float>(array->value(index)));
            }
        }
        call.emplace(name, std::move(recorded));
    }
    std::lock_guard lock(recordMutex);
    records[id].push_back(std::move(call));
}

// Thread CPU time spent copying caches, per id; recordCopy adds to it and takeCopySeconds reads
// and resets it.
std::map<std::string, double> copySeconds;  // under recordMutex

// Reads the calling thread's CPU clock, so time the thread spends blocked does not count toward a
// copy.
double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void recordCopy(const std::string& id, double seconds) {
    std::lock_guard lock(recordMutex);
    copySeconds[id] += seconds;
}

// Makes an array of the same shape and type without zeroing it, then fills all byteCount bytes
// with one memcpy.
std::shared_ptr<MLMultiArray> copyCache(const MLMultiArray& cache) {
    auto copy = MLMultiArray::makeForOverwrite(cache.shape(), cache.dataType());
    std::memcpy(copy->dataPointer(), cache.dataPointer(), cache.byteCount());
    return copy;
}

// A float32 feature marked optional, the way valid_len and bos_emb are declared, so a caller may
// leave it out.
MLFeatureDescription optionalFeature(const std::string& name, const MLShape& shape) {
    auto description = multiArrayFeature(name, MLMultiArrayDataType::float32, shape);
    description.isOptional = true;
    return description;
}

// One scripted kind with four behaviours chosen by the kind parameter: conditioner, flowlm,
// flowdecoder and mimi. The constructor declares the kind's features. predict counts the call,
// records its inputs and throws at failAt. For the two cache kinds it then takes writable caches
// before writing the kind's outputs.
class StepModel : public ScriptedModel {
public:
    explicit StepModel(const ScriptedParameters& parameters)
        : kind_(parameters.text("kind")),
          id_(parameters.text("id")),
          layers_(static_cast<int>(parameters.integer("layers", 2))),
          split_(parameters.integer("split", 0) != 0),
          readType_(parameters.integer("float16", 0) != 0 ? MLMultiArrayDataType::float16
                                                           : MLMultiArrayDataType::float32),
          omit_(parameters.text("omit")),
          failAt_(parameters.integer("failAt", 0)),
          logits_(parseFloats(parameters.text("logits"))),
          latentOutput_(parameters.text("latentOutput")),
          oneRow_(parameters.integer("oneRow", 0) != 0),
          freshCaches_(parameters.integer("freshCaches", 0) != 0) {
        // Any other kind text declares no features, and predict then only records and counts.
        if (kind_ == "conditioner" || kind_ == "flowlm") describeCacheModel();
        if (kind_ == "flowdecoder") describeFlowDecoder();
        if (kind_ == "mimi") describeMimi(parseShape(parameters.text("latentShape")));
    }

    void predict(const MLFeatureProvider& inputs, MLState*, MLPredictionOutputs& outputs) const override {
        // Counting starts at 1, so failAt 0 never fails, and failAt 2 fails the second call after
        // its inputs are recorded.
        const int call = ++calls_;
        record(inputs);
        if (call == failAt_) throw std::runtime_error("scripted " + kind_ + " failure at call " + std::to_string(call));
        Caches caches;
        // Caches must come first, because writableCaches rebuilds outputs from scratch and would
        // discard anything written before it.
        if (kind_ == "conditioner" || kind_ == "flowlm") caches = writableCaches(inputs, outputs);
        if (kind_ == "conditioner") conditioner(inputs, caches, outputs);
        if (kind_ == "flowlm") flowLm(inputs, caches, outputs, call);
        if (kind_ == "flowdecoder") flowDecoder(inputs, outputs);
        if (kind_ == "mimi") mimi(inputs, outputs);
    }

private:
    void declareInput(const std::string& name, const MLShape& shape) {
        description_.inputDescriptionsByName.emplace(name, multiArrayFeature(name, MLMultiArrayDataType::float32, shape));
    }
    void declareOutput(const std::string& name, const MLShape& shape, MLMultiArrayDataType type) {
        // The output named by omit is never declared, and every write below checks declares first,
        // so a test can remove any one output.
        if (name == omit_) return;
        description_.outputDescriptionsByName.emplace(name, multiArrayFeature(name, type, shape));
    }
    // Write paths check the description instead of the omit text, so a name absent for any reason
    // is simply skipped.
    bool declares(const std::string& output) const { return description_.outputDescriptionsByName.contains(output); }

    // A split cache holds keys or values alone as [1, 512, 16, 64]. A joined cache stacks both as
    // [2, 1, 512, 16, 64], so its value half starts 512 × 1024 elements in.
    MLShape cacheShape() const { return split_ ? MLShape{1, cachePositions, 16, 64} : MLShape{2, 1, cachePositions, 16, 64}; }

    void describeCacheModel() {
        const auto f32 = MLMultiArrayDataType::float32;
        for (int layer = 0; layer < layers_; ++layer) {
            const std::string index = std::to_string(layer);
            if (split_) {
                declareInput("k_cache" + index, cacheShape());
                declareInput("v_cache" + index, cacheShape());
                declareOutput("new_k_cache" + index, cacheShape(), f32);
                declareOutput("new_v_cache" + index, cacheShape(), f32);
            } else {
                declareInput("cache" + index, cacheShape());
                declareOutput("new_cache" + index, cacheShape(), f32);
            }
            declareInput("position" + index, {1});
            declareOutput("new_position" + index, {1}, f32);
        }
        auto& inputs = description_.inputDescriptionsByName;
        if (kind_ == "conditioner") {
            auto conditioning = multiArrayFeature("conditioning", f32, {1, 1, 1024});
            // Unless oneRow is set, the conditioning accepts 1 to 256 rows through a size range,
            // and the optional valid_len says how many rows count.
            if (!oneRow_) conditioning.multiArrayConstraint->sizeRanges = {{1, 1}, {1, 256}, {1024, 1024}};
            inputs.emplace("conditioning", conditioning);
            if (!oneRow_) inputs.emplace("valid_len", optionalFeature("valid_len", {1}));
            return;
        }
        // The flow-LM step takes one 32-value latent per call; transformer_out and eos_logit use
        // readType_ so tests can exercise float16 outputs.
        declareInput("sequence", {1, 1, 32});
        inputs.emplace("bos_emb", optionalFeature("bos_emb", {32}));
        declareOutput("transformer_out", {1, 1, 1024}, readType_);
        declareOutput("eos_logit", {1, 1, 1}, readType_);
    }

    void describeFlowDecoder() {
        declareInput("transformer_out", {1, 1024});
        declareInput("latent_init", {1, 32});
        // A flow decoder without latentOutput declares no output, and its prediction then writes
        // nothing.
        if (!latentOutput_.empty()) declareOutput(latentOutput_, {1, 32}, readType_);
    }

    // The Mimi state outputs stay float32 whatever readType_ is; only audio follows it.
    void describeMimi(const MLShape& latentShape) {
        declareInput("latent", latentShape);
        declareInput("frame", {1});
        declareInput("sum", {1, 32});
        declareOutput("audio", {1, 1, 1920}, readType_);
        declareOutput("frame_next", {1}, MLMultiArrayDataType::float32);
        declareOutput("sum_next", {1, 32}, MLMultiArrayDataType::float32);
    }

    void record(const MLFeatureProvider& inputs) const { recordInputs(id_, inputs); }

    static MLMultiArray& input(const MLFeatureProvider& inputs, const std::string& name) {
        return *inputs.featureValue(name)->multiArrayValue();
    }

    // Cache inputs and their outputs of layer `layer`.
    std::vector<std::pair<std::string, std::string>> cacheNames(int layer) const {
        const std::string index = std::to_string(layer);
        if (!split_) return {{"cache" + index, "new_cache" + index}};
        return {{"k_cache" + index, "new_k_cache" + index}, {"v_cache" + index, "new_v_cache" + index}};
    }

    // The arrays a call writes, by cache input name.
    using Caches = std::map<std::string, std::shared_ptr<MLMultiArray>>;

    // The runtime lets a program fill only arrays it makes itself, zeroed, so a
    // cache model would zero and copy megabytes a layer and call. Instead it
    // writes its cache inputs in place and returns them as its outputs, rebuilt
    // with them as their backings, but only while nothing but the caller's state
    // keeps them: a cache kept elsewhere (a session's voice cache) is copied
    // first and stays as it was, as the runtime leaves every input.
    Caches writableCaches(const MLFeatureProvider& inputs, MLPredictionOutputs& outputs) const {
        // backings become the storage of the rebuilt outputs, keyed by output name, so writing a
        // cache input also writes its output.
        Caches caches;
        std::map<std::string, std::shared_ptr<MLMultiArray>> backings;
        for (int layer = 0; layer < layers_; ++layer) {
            for (const auto& [in, out] : cacheNames(layer)) {
                auto array = inputs.featureValue(in)->multiArrayValue();
                // A cache held outside the caller's state is copied before any write, and the
                // copy's CPU time is charged to this id, so tests can measure how much copying a
                // session causes.
                if (keptElsewhere(array)) {
                    const double start = threadCpuSeconds();
                    array = copyCache(*array);
                    recordCopy(id_, threadCpuSeconds() - start);
                }
                // freshCaches leaves outputs unbacked: writeLayer then copies each written cache
                // into a separately made output.
                if (declares(out) && !freshCaches_) backings.emplace(out, array);
                caches.emplace(in, std::move(array));
            }
        }
        if (freshCaches_) return caches;
        // The outputs object is destroyed and rebuilt at the same address with the cache backings,
        // so the caller's reference now names outputs backed by the caches.
        outputs.~MLPredictionOutputs();
        new (&outputs) MLPredictionOutputs(description_, std::move(backings));
        return caches;
    }

    // During a call the caller's inputs and the reader's own handle hold a cache
    // besides the state it belongs to (the runtime checks the inputs in place).
    static bool keptElsewhere(const std::shared_ptr<MLMultiArray>& array) { return array.use_count() > 3; }

    // Writes `value` at `position` of layer `layer`'s arrays and returns them (or
    // copies) with the counter advanced by `advance`.
    void writeLayer(const MLFeatureProvider& inputs, const Caches& caches, MLPredictionOutputs& outputs, int layer,
                    const std::vector<std::pair<std::int64_t, float>>& writes, std::int64_t advance) const {
        // Each write marks the first element of a position, and a joined cache gets the same mark
        // in its value half at (512 + position) × 1024. Positions outside 0 to 511 are dropped.
        // Position 3, for example, writes elements 3072 and 527360.
        const std::string index = std::to_string(layer);
        for (const auto& [in, out] : cacheNames(layer)) {
            MLMultiArray& cache = *caches.at(in);
            for (const auto& [position, value] : writes) {
                if (position < 0 || position >= cachePositions) continue;
                cache.setValue(position * positionWidth, value);
                if (!split_) cache.setValue((cachePositions + position) * positionWidth, value);
            }
            if (!declares(out)) continue;
            // Without freshCaches, array returns the output already backed by the cache, so
            // nothing is copied; with it, the whole cache is copied into the fresh output.
            MLMultiArray& returned = outputs.array(out, cache.shape());
            if (freshCaches_) std::memcpy(returned.dataPointer(), cache.dataPointer(), cache.byteCount());
        }
        // The returned position is the input counter plus advance: a prefill of 5 rows at counter
        // 10 returns 15, and a flow-LM step returns counter + 1.
        const double counter = input(inputs, "position" + index).value(0);
        if (declares("new_position" + index)) outputs.array("new_position" + index, {1}).setValue(0, counter + advance);
    }

    void conditioner(const MLFeatureProvider& inputs, const Caches& caches, MLPredictionOutputs& outputs) const {
        const MLMultiArray& conditioning = input(inputs, "conditioning");
        // valid_len, when present, sets the row count; without it every row of the conditioning
        // counts. In every layer, row r's first value goes to position counter + r.
        const auto validLen = inputs.featureValue("valid_len");
        const std::int64_t rows = validLen ? static_cast<std::int64_t>(validLen->multiArrayValue()->value(0))
                                           : conditioning.shape()[1];
        for (int layer = 0; layer < layers_; ++layer) {
            const auto counter = static_cast<std::int64_t>(input(inputs, "position" + std::to_string(layer)).value(0));
            std::vector<std::pair<std::int64_t, float>> writes;
            for (std::int64_t row = 0; row < rows; ++row) {
                writes.emplace_back(counter + row, static_cast<float>(conditioning.value(row * positionWidth)));
            }
            writeLayer(inputs, caches, outputs, layer, writes, rows);
        }
    }

    // Each layer first writes the sequence's first value at its own counter, then sums the first
    // elements of positions 0 through that counter, skipping NaN, so the sum includes this call's
    // write.
    void flowLm(const MLFeatureProvider& inputs, const Caches& caches, MLPredictionOutputs& outputs, int call) const {
        const auto value = static_cast<float>(input(inputs, "sequence").value(0));
        std::vector<double> sums(static_cast<std::size_t>(layers_));
        double position = 0;
        for (int layer = 0; layer < layers_; ++layer) {
            const std::string index = std::to_string(layer);
            const auto counter = static_cast<std::int64_t>(input(inputs, "position" + index).value(0));
            if (layer == 0) position = static_cast<double>(counter);
            writeLayer(inputs, caches, outputs, layer, {{counter, value}}, 1);
            const MLMultiArray& keys = *caches.at(split_ ? "k_cache" + index : "cache" + index);
            for (std::int64_t written = 0; written <= counter && written < cachePositions; ++written) {
                const double stored = keys.value(written * positionWidth);
                if (!std::isnan(stored)) sums[layer] += stored;
            }
        }
        if (declares("transformer_out")) {
            MLMultiArray& out = outputs.array("transformer_out", {1, 1, 1024});
            // Only 1 + layers values are written: element 0 is layer 0's counter, and element 1 +
            // l is layer l's sum.
            out.setValue(0, position);
            for (int layer = 0; layer < layers_; ++layer) out.setValue(1 + layer, sums[layer]);
        }
        if (declares("eos_logit")) {
            // Call n reads logits[n − 1], and past the list's end the last value repeats. Logits
            // {−5, 3} give −5, 3, 3, and so on; with no logits every call gives −10.
            const float logit = logits_.empty() ? -10.0F : logits_[std::min<std::size_t>(call - 1, logits_.size() - 1)];
            outputs.array("eos_logit", {1, 1, 1}).setValue(0, logit);
        }
    }

    // Latent i is transformer_out[i] plus latent_init[i], for the first 32 values.
    void flowDecoder(const MLFeatureProvider& inputs, MLPredictionOutputs& outputs) const {
        if (latentOutput_.empty() || !declares(latentOutput_)) return;
        const MLMultiArray& transformer = input(inputs, "transformer_out");
        const MLMultiArray& noise = input(inputs, "latent_init");
        MLMultiArray& latent = outputs.array(latentOutput_, {1, 32});
        for (std::int64_t index = 0; index < 32; ++index) {
            latent.setValue(index, static_cast<float>(transformer.value(index)) + static_cast<float>(noise.value(index)));
        }
    }

    // Audio sample i is latent[i mod 32] plus the frame, for all 1920 samples. frame_next is frame
    // + 1 and sum_next is sum + latent, each written only when declared.
    void mimi(const MLFeatureProvider& inputs, MLPredictionOutputs& outputs) const {
        const MLMultiArray& latent = input(inputs, "latent");
        const auto frame = static_cast<float>(input(inputs, "frame").value(0));
        if (declares("audio")) {
            MLMultiArray& audio = outputs.array("audio", {1, 1, 1920});
            for (std::int64_t index = 0; index < 1920; ++index) {
                audio.setValue(index, static_cast<float>(latent.value(index % 32)) + frame);
            }
        }
        if (declares("frame_next")) outputs.array("frame_next", {1}).setValue(0, frame + 1);
        if (declares("sum_next")) {
            const MLMultiArray& sum = input(inputs, "sum");
            MLMultiArray& next = outputs.array("sum_next", {1, 32});
            for (std::int64_t index = 0; index < 32; ++index) {
                next.setValue(index, static_cast<float>(sum.value(index)) + static_cast<float>(latent.value(index)));
            }
        }
    }

    std::string kind_;
    std::string id_;
    int layers_;
    bool split_;
    MLMultiArrayDataType readType_;
    std::string omit_;
    std::int64_t failAt_;
    std::vector<float> logits_;
    std::string latentOutput_;
    bool oneRow_;
    bool freshCaches_;
    mutable std::atomic<int> calls_{0};
};

const char* const stepModel = "pocket_tts_step";

// Registers the step kind once and passes every StepScript field as text. The four builders
// further down differ only in the kind they pass.
ScriptedFunction stepFunction(const std::string& kind, const StepScript& script) {
    static std::once_flag once;
    std::call_once(once, [] {
        ScriptedModelRegistry::add(stepModel, [](const ScriptedParameters& parameters) {
            return std::make_unique<StepModel>(parameters);
        });
    });
    return ScriptedFunction{stepModel,
                            ScriptedParameters{{"kind", kind},
                                               {"id", script.id},
                                               {"layers", std::to_string(script.layers)},
                                               {"split", script.split ? "1" : "0"},
                                               {"float16", script.float16 ? "1" : "0"},
                                               {"omit", script.omitOutput},
                                               {"failAt", std::to_string(script.failAtCall)},
                                               {"logits", joinFloats(script.logits)},
                                               {"latentOutput", script.latentOutput},
                                               {"latentShape", joinShape(script.latentShape)},
                                               {"oneRow", script.oneRow ? "1" : "0"},
                                               {"freshCaches", script.freshCaches ? "1" : "0"}}};
}

// --- The stateful model ---

constexpr std::int64_t stateElements = cachePositions * positionWidth;

// One stateful kind whose prefill and generate functions declare the same per-layer k_cache and
// v_cache states. layout selects the buffers: padded4 and padded3 use strided views over wider
// storage, float32 gives the badBuffer state a float32 type, short makes it one element too short,
// and any other text gives plain dense buffers. Prefill writes conditioning rows into every state
// buffer; generate leaves the state alone and emits latent_final and is_eos.
class StateModel : public ScriptedModel {
public:
    // Records go under id:function, so the two functions of one bundle keep separate call lists.
    explicit StateModel(const ScriptedParameters& parameters)
        : function_(parameters.text("function")),
          id_(parameters.text("id") + ":" + function_),
          layers_(static_cast<int>(parameters.integer("layers", 6))),
          layout_(parameters.text("layout", "dense")),
          badBuffer_(parameters.text("badBuffer")),
          reportPosition_(parameters.integer("reportPosition", 1) != 0),
          omit_(parameters.text("omit")),
          latentType_(parameters.integer("float16Latent", 0) != 0 ? MLMultiArrayDataType::float16
                                                                  : MLMultiArrayDataType::float32),
          latentCount_(parameters.integer("latentCount", 32)),
          logits_(parseFloats(parameters.text("logits"))),
          failAt_(parameters.integer("failAt", 0)) {
        for (int layer = 0; layer < layers_; ++layer) {
            for (const char* kind : {"k_cache", "v_cache"}) {
                const std::string name = kind + std::to_string(layer);
                description_.stateDescriptionsByName.emplace(name, multiArrayFeature(name, stateType(name), stateShape(name)));
            }
        }
        const auto f32 = MLMultiArrayDataType::float32;
        auto& inputs = description_.inputDescriptionsByName;
        auto& outputs = description_.outputDescriptionsByName;
        inputs.emplace("position", multiArrayFeature("position", f32, {1}));
        if (function_ == "prefill") {
            inputs.emplace("conditioning", multiArrayFeature("conditioning", f32, {1, 256, 1024}));
            inputs.emplace("valid_len", multiArrayFeature("valid_len", f32, {1}));
            // Without reportPosition the prefill declares no new_position and writes none.
            if (reportPosition_) outputs.emplace("new_position", multiArrayFeature("new_position", f32, {1}));
            return;
        }
        inputs.emplace("sequence", multiArrayFeature("sequence", f32, {1, 1, 32}));
        inputs.emplace("latent_init", multiArrayFeature("latent_init", f32, {1, 32}));
        if (omit_ != "latent_final") {
            outputs.emplace("latent_final", multiArrayFeature("latent_final", latentType_, {1, latentCount_}));
        }
        if (omit_ != "is_eos") outputs.emplace("is_eos", multiArrayFeature("is_eos", f32, {1}));
    }

    // padded4 views [1, 512, 16, 72] storage as [1, 512, 16, 64] with a stride of 72 per head row,
    // leaving 8 values unused each time. padded3 views [1, 512, 1032] storage as [1, 512, 1024]
    // with a stride of 1032 per position.
    std::shared_ptr<MLState> makeState() const override {
        std::map<std::string, std::shared_ptr<MLMultiArray>> buffers;
        for (const auto& [name, declared] : description_.stateDescriptionsByName) {
            const auto& shape = declared.multiArrayConstraint->shape;
            const auto type = declared.multiArrayConstraint->dataType;
            if (layout_ == "padded4") {
                auto storage = MLMultiArray::make({1, cachePositions, 16, 72}, type);
                buffers[name] = MLMultiArray::view(storage, 0, shape, {cachePositions * 16 * 72, 16 * 72, 72, 1});
            } else if (layout_ == "padded3") {
                auto storage = MLMultiArray::make({1, cachePositions, 1032}, type);
                buffers[name] = MLMultiArray::view(storage, 0, shape, {cachePositions * 1032, 1032, 1});
            } else {
                buffers[name] = MLMultiArray::make(shape, type);
            }
        }
        return std::make_shared<MLState>(std::move(buffers));
    }

    void predict(const MLFeatureProvider& inputs, MLState* state, MLPredictionOutputs& outputs) const override {
        const int call = ++calls_;
        recordInputs(id_, inputs);
        // Inputs are recorded before the scripted failure, so a failing call still appears in
        // recordedCalls.
        if (call == failAt_) throw std::runtime_error("scripted generate failure at call " + std::to_string(call));
        const double position = inputs.featureValue("position")->multiArrayValue()->value(0);
        if (function_ == "prefill") {
            prefill(inputs, *state, position, outputs);
        } else {
            generate(inputs, outputs, call);
        }
    }

private:
    MLMultiArrayDataType stateType(const std::string& name) const {
        // Every state is float16 except, under the float32 layout, the one buffer named by
        // badBuffer.
        return layout_ == "float32" && name == badBuffer_ ? MLMultiArrayDataType::float32 : MLMultiArrayDataType::float16;
    }
    MLShape stateShape(const std::string& name) const {
        if (layout_ == "padded4") return {1, cachePositions, 16, 64};
        // Under the short layout, the named buffer is one element shorter than 512 × 1024.
        if (layout_ == "short" && name == badBuffer_) return {1, stateElements - 1};
        return {1, cachePositions, positionWidth};
    }

    void prefill(const MLFeatureProvider& inputs, MLState& state, double position, MLPredictionOutputs& outputs) const {
        const MLMultiArray& conditioning = *inputs.featureValue("conditioning")->multiArrayValue();
        // valid_len rows are written from the input position onward, each row's first value going
        // to the first element of its position in every state buffer. Rows past position 511 are
        // dropped, but new_position still advances by all rows: position 500 with 20 rows writes
        // 12 rows and reports 520.
        const auto rows = static_cast<std::int64_t>(inputs.featureValue("valid_len")->multiArrayValue()->value(0));
        const auto start = static_cast<std::int64_t>(position);
        for (const auto& [name, declared] : description_.stateDescriptionsByName) {
            MLMultiArray& buffer = state.buffer(name);
            for (std::int64_t row = 0; row < rows && start + row < cachePositions; ++row) {
                buffer.setValue((start + row) * positionWidth, conditioning.value(row * positionWidth));
            }
        }
        if (reportPosition_) outputs.array("new_position", {1}).setValue(0, position + static_cast<double>(rows));
    }

    void generate(const MLFeatureProvider& inputs, MLPredictionOutputs& outputs, int call) const {
        const MLMultiArray& sequence = *inputs.featureValue("sequence")->multiArrayValue();
        const MLMultiArray& noise = *inputs.featureValue("latent_init")->multiArrayValue();
        if (omit_ != "latent_final") {
            MLMultiArray& latent = outputs.array("latent_final", {1, latentCount_});
            // Only the first min(latentCount, 32) values are written, each as sequence + noise; a
            // larger latentCount leaves the rest unwritten.
            for (std::int64_t index = 0; index < std::min<std::int64_t>(latentCount_, 32); ++index) {
                latent.setValue(index, static_cast<float>(sequence.value(index)) + static_cast<float>(noise.value(index)));
            }
        }
        if (omit_ != "is_eos") {
            // The same logit rule as the flow-LM step: call n reads logits[n − 1], the last value
            // repeats, and no logits give −10.
            const float logit = logits_.empty() ? -10.0F : logits_[std::min<std::size_t>(call - 1, logits_.size() - 1)];
            outputs.array("is_eos", {1}).setValue(0, logit);
        }
    }

    std::string function_;
    std::string id_;
    int layers_;
    std::string layout_;
    std::string badBuffer_;
    bool reportPosition_;
    std::string omit_;
    MLMultiArrayDataType latentType_;
    std::int64_t latentCount_;
    std::vector<float> logits_;
    std::int64_t failAt_;
    mutable std::atomic<int> calls_{0};
};

}  // namespace

ScriptedFunction describedFunction(const std::vector<Feature>& inputs, const std::vector<Feature>& outputs,
                                   const std::string& id) {
    // Registers the described kind and encodes each feature under input:name or output:name; when
    // a name repeats, its last shape wins, since values is assigned by key.
    registerOnce();
    std::map<std::string, std::string> values{{"id", id}};
    for (const auto& input : inputs) values["input:" + input.name] = shapeText(input.shape);
    for (const auto& output : outputs) values["output:" + output.name] = shapeText(output.shape);
    return ScriptedFunction{describedModel, ScriptedParameters(values)};
}

void writeDescribedBundle(const std::filesystem::path& bundle, const std::vector<Feature>& inputs,
                          const std::vector<Feature>& outputs) {
    writeScriptedBundle(bundle, describedFunction(inputs, outputs));
}

int loadCount(const std::string& id) {
    std::lock_guard lock(countMutex);
    // operator[] adds an entry for an unknown id, which then reads 0.
    return counts[id];
}

// Describes every model file of a pack by its features, keyed by file name, which is also its
// load-count id. Prefill and step models get the converted cache output names, the encoders and
// flow decoder declare only x, and the Mimi decoder takes its state inputs plus latent and returns
// those states plus audio.
std::map<std::string, ScriptedFunction> packModels(int layers) {
    const std::vector<Feature> step{{"x", MLShape{1}}};
    auto mimiInputs = mimiStateInputs();
    auto mimiOutputs = mimiInputs;
    mimiInputs.push_back({"latent", MLShape{1, 32, 1}});
    mimiOutputs.push_back({"audio", MLShape{1, 1, 1920}});
    std::map<std::string, ScriptedFunction> models;
    const auto add = [&](const std::string& file, const std::vector<Feature>& inputs, const std::vector<Feature>& outputs) {
        models.emplace(file, describedFunction(inputs, outputs, file));
    };
    // Both prefill models share a 256-row conditioning window with valid_len, while the step
    // models take only x.
    const std::vector<Feature> window{{"conditioning", MLShape{1, 256, 1024}}, {"valid_len", MLShape{1}}};
    add("cond_prefill.mlmodelc", window, flowLmOutputs(layers, false, false));
    add("flowlm_step.mlmodelc", step, flowLmOutputs(layers, true, true));
    add("flowlm_stepv2.mlmodelc", step, flowLmOutputs(layers, true, true));
    add("cond_prefill_ane.mlmodelc", window, aneOutputs(layers, false));
    add("flowlm_step_ane.mlmodelc", step, aneOutputs(layers, true));
    for (const char* file : {"flow_decoder_fused.mlmodelc", "mimi_encoderv2.mlmodelc", "mimi_encoderv3.mlmodelc"}) {
        add(file, step, step);
    }
    add("mimi_decoder.mlmodelc", mimiInputs, mimiOutputs);
    return models;
}

void writeStateBundle(const std::filesystem::path& bundle) {
    const std::vector<Feature> step{{"x", MLShape{1}}};
    writeScriptedBundle(bundle,
                        {{"prefill", describedFunction(step, step, "pocket_state:prefill")},
                         {"generate", describedFunction(step, step, "pocket_state:generate")}},
                        "generate");
}

// Converted cache outputs carry odd indices 2 × layer + 1, so layer 2's is
// new_cache_5_internal_tensor_assign_2. Each cache output is paired with positionPrefix plus the
// layer number.
std::vector<Feature> flowLmOutputs(int layers, bool withTransformer, bool withEos, const std::string& positionPrefix) {
    std::vector<Feature> outputs;
    for (int layer = 0; layer < layers; ++layer) {
        outputs.push_back({"new_cache_" + std::to_string(2 * layer + 1) + "_internal_tensor_assign_2", MLShape{2, 1, 512, 16, 64}});
        outputs.push_back({positionPrefix + std::to_string(layer), MLShape{1}});
    }
    if (withTransformer) outputs.push_back({"transformer_out", MLShape{1, 1, 1024}});
    if (withEos) outputs.push_back({"eos_logit", MLShape{1, 1, 1}});
    return outputs;
}

// The fixed output names of the models converted for the Neural Engine.
std::vector<Feature> aneOutputs(int layers, bool flowLm) {
    // Neural Engine caches are split per layer into [1, 16, 512, 64] keys and values; the flow-LM
    // variant adds transformer_out and is_eos.
    std::vector<Feature> outputs;
    for (int layer = 0; layer < layers; ++layer) {
        const std::string index = std::to_string(layer);
        outputs.push_back({"new_k_cache" + index, MLShape{1, 16, 512, 64}});
        outputs.push_back({"new_v_cache" + index, MLShape{1, 16, 512, 64}});
        outputs.push_back({"new_position" + index, MLShape{1}});
    }
    if (flowLm) {
        outputs.push_back({"transformer_out", MLShape{1, 1, 1024}});
        outputs.push_back({"is_eos", MLShape{1, 1, 1}});
    }
    return outputs;
}

// The Mimi decoder's streaming state with the converted names and shapes; packModels also uses
// this list as the decoder's outputs.
std::vector<Feature> mimiStateInputs() {
    return {
        {"upsample_partial", MLShape{1, 512, 16}}, {"attn0_cache", MLShape{2, 1, 8, 250, 64}},
        {"attn0_offset", MLShape{1}},              {"attn1_cache", MLShape{2, 1, 8, 250, 64}},
        {"attn1_offset", MLShape{1}},              {"conv0_prev", MLShape{1, 512, 6}},
        {"conv0_first", MLShape{1}},               {"convtr0_partial", MLShape{1, 256, 6}},
        {"res0_conv0_prev", MLShape{1, 256, 2}},   {"res0_conv0_first", MLShape{1}},
        {"res0_conv1_prev", MLShape{1, 128, 1}},   {"res0_conv1_first", MLShape{1}},
        {"convtr1_partial", MLShape{1, 128, 5}},   {"res1_conv0_prev", MLShape{1, 128, 2}},
        {"res1_conv0_first", MLShape{1}},          {"res1_conv1_prev", MLShape{1, 64, 1}},
        {"res1_conv1_first", MLShape{1}},          {"convtr2_partial", MLShape{1, 64, 4}},
        {"res2_conv0_prev", MLShape{1, 64, 2}},    {"res2_conv0_first", MLShape{1}},
        {"res2_conv1_prev", MLShape{1, 32, 1}},    {"res2_conv1_first", MLShape{1}},
        {"conv_final_prev", MLShape{1, 64, 6}},    {"conv_final_first", MLShape{1}},
    };
}

// Each builder fixes the kind of the shared step model and passes the script through unchanged.
ScriptedFunction conditionerFunction(const StepScript& script) { return stepFunction("conditioner", script); }
ScriptedFunction flowLmStepFunction(const StepScript& script) { return stepFunction("flowlm", script); }
ScriptedFunction flowDecoderFunction(const StepScript& script) { return stepFunction("flowdecoder", script); }
ScriptedFunction mimiDecoderFunction(const StepScript& script) { return stepFunction("mimi", script); }

// Writes the bundle as <id>.mlmodelc in the folder and loads it; a second function with the same
// id overwrites the same bundle.
std::shared_ptr<MLModel> loadScripted(const std::filesystem::path& folder, const ScriptedFunction& function) {
    const auto bundle = folder / (function.parameters.text("id") + ".mlmodelc");
    writeScriptedBundle(bundle, function);
    return MLModel::load(bundle);
}

std::pair<std::shared_ptr<MLModel>, std::shared_ptr<MLModel>> loadStateFunctions(const std::filesystem::path& folder,
                                                                                  const StateScript& script) {
    static const char* const stateModel = "pocket_tts_state";
    static std::once_flag once;
    // Registers the state kind once per process, as the other kinds are.
    std::call_once(once, [] {
        ScriptedModelRegistry::add(stateModel, [](const ScriptedParameters& parameters) {
            return std::make_unique<StateModel>(parameters);
        });
    });
    // Both functions receive every StateScript field as text and differ only in the function
    // parameter.
    const auto function = [&](const std::string& name) {
        return ScriptedFunction{stateModel,
                                ScriptedParameters{{"function", name},
                                                   {"id", script.id},
                                                   {"layers", std::to_string(script.layers)},
                                                   {"layout", script.layout},
                                                   {"badBuffer", script.badBuffer},
                                                   {"reportPosition", script.reportPosition ? "1" : "0"},
                                                   {"omit", script.omitOutput},
                                                   {"float16Latent", script.float16Latent ? "1" : "0"},
                                                   {"latentCount", std::to_string(script.latentCount)},
                                                   {"logits", joinFloats(script.logits)},
                                                   {"failAt", std::to_string(script.failAtCall)}}};
    };
    const auto bundle = folder / (script.id + ".mlmodelc");
    // One bundle holds both functions, and it is loaded twice, once per function name, returning
    // the prefill model first.
    writeScriptedBundle(bundle, {{"prefill", function("prefill")}, {"generate", function("generate")}}, "generate");
    MLModelConfiguration prefill;
    prefill.functionName = "prefill";
    MLModelConfiguration generate;
    generate.functionName = "generate";
    return {MLModel::load(bundle, prefill), MLModel::load(bundle, generate)};
}

double takeCopySeconds(const std::string& id) {
    std::lock_guard lock(recordMutex);
    // Returns the summed copy time and resets it to zero, so each read covers only copies since
    // the previous one; an unknown id gives 0.
    return std::exchange(copySeconds[id], 0.0);
}

std::vector<RecordedCall> recordedCalls(const std::string& id) {
    std::lock_guard lock(recordMutex);
    // Returns a copy of the list under the lock; an unknown id gives an empty list and adds an
    // empty entry.
    return records[id];
}

void clearRecordedCalls(const std::string& id) {
    std::lock_guard lock(recordMutex);
    records.erase(id);
}

// Reads the count and erases the list in one locked step, so no call recorded in between is lost
// or counted twice; an unknown id gives 0 and adds no entry.
std::size_t takeRecordedCallCount(const std::string& id) {
    std::lock_guard lock(recordMutex);
    const auto found = records.find(id);
    if (found == records.end()) return 0;
    const std::size_t count = found->second.size();
    records.erase(found);
    return count;
}

}  // namespace testsupport::pocket_tts
