/*
 * Scripted encoder and synthesizer models are registered under two names with the scripted-model
 * registry. encoderFunction and synthesizerFunction turn a script into the text parameters a
 * bundle stores, and the registered factories parse those back into a script when a bundle is
 * loaded. Each load bumps a per-model counter, and each prediction appends its inputs to one
 * shared, mutex-guarded record that recorded, loads and reset read or clear. Synthesizer
 * predictions first pass a shared gate: closeGate makes them block, waitUntilPaused lets a test
 * see one waiting, and openGate or reset releases them.
 */
#include "tests/support/InflectScriptedModels.hpp"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>

using namespace platform::ml;

namespace testsupport::inflect {
namespace {

// The fixed token length of the encoder's inputs and outputs. The synthesizer writes one sample
// every hop samples, so bucket B answers B * 256 audio samples plus any extra.
constexpr std::int64_t tokens = 512;
constexpr std::int64_t hop = 256;
// The frame counts of the eight synthesizer bundles that writeModels and repository create, one
// bundle per entry.
constexpr std::int64_t buckets[] = {256, 384, 512, 640, 768, 896, 1024, 2048};

// Shared by every model instance and thread; each read or write of inputs and loads happens under
// mutex.
struct Recording {
    std::mutex mutex;
    Recorded inputs;
    std::map<std::string, int> loads;
};

// A function-local static, so it is built on first use, whichever caller comes first.
Recording& recording() {
    static Recording shared;
    return shared;
}

// While closed is set, synthesizer predictions block; waiting counts the predictions blocked right
// now, which waitUntilPaused watches.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool closed = false;
    int waiting = 0;
};

Gate& gate() {
    static Gate shared;
    return shared;
}

// Returns at once while the gate is open. Otherwise it counts itself as waiting and notifies, so
// waitUntilPaused wakes, then sleeps until openGate clears closed; the predicate guards against
// spurious wakeups. The count drops again before returning.
void passGate() {
    std::unique_lock lock(gate().mutex);
    if (!gate().closed) return;
    ++gate().waiting;
    gate().changed.notify_all();
    gate().changed.wait(lock, [] { return !gate().closed; });
    --gate().waiting;
}

// Keyed by the label the factory passes: "encoder", or "f" plus the bucket, e.g. "f384".
void countLoad(const std::string& model) {
    std::lock_guard lock(recording().mutex);
    ++recording().loads[model];
}

// Copies every element of the named input in flat order, converting each through array.value. The
// feature and its multi-array are dereferenced without checks, so the input must exist and be an
// array.
template <typename T>
std::vector<T> values(const MLFeatureProvider& inputs, const std::string& name) {
    const MLMultiArray& array = *inputs.featureValue(name)->multiArrayValue();
    std::vector<T> result;
    for (std::int64_t index = 0; index < array.count(); ++index) result.push_back(static_cast<T>(array.value(index)));
    return result;
}

// Any other name, including "float32", falls through to float32.
MLMultiArrayDataType dataType(const std::string& name) {
    if (name == "float16") return MLMultiArrayDataType::float16;
    if (name == "float64") return MLMultiArrayDataType::float64;
    if (name == "int32") return MLMultiArrayDataType::int32;
    return MLMultiArrayDataType::float32;
}

// Precision 9 gives enough digits for parsed to read back the same float values, e.g. {0.5, 1.25}
// becomes "0.5,1.25".
std::string joined(const std::vector<float>& list) {
    std::ostringstream text;
    text.precision(9);
    for (std::size_t index = 0; index < list.size(); ++index) text << (index ? "," : "") << list[index];
    return text.str();
}

// Inverse of joined, splitting on commas; each item goes through std::stof, which throws on an
// item that is not a number.
std::vector<float> parsed(const std::string& text) {
    std::vector<float> list;
    std::stringstream stream(text);
    std::string item;
    while (std::getline(stream, item, ',')) list.push_back(std::stof(item));
    return list;
}

// Its description declares the int32 tokens input and the float32 mask input, and every output
// except omitOutput, each output with the script's data type.
class EncoderModel : public ScriptedModel {
public:
    explicit EncoderModel(EncoderScript script) : script_(std::move(script)) {
        const auto f32 = MLMultiArrayDataType::float32;
        description_.inputDescriptionsByName.emplace("tokens",
                                                     multiArrayFeature("tokens", MLMultiArrayDataType::int32, {1, tokens}));
        description_.inputDescriptionsByName.emplace("x_mask", multiArrayFeature("x_mask", f32, {1, 1, tokens}));
        for (const auto& [name, shape] : outputShapes()) {
            if (name == script_.omitOutput) continue;
            description_.outputDescriptionsByName.emplace(name, multiArrayFeature(name, dataType(script_.dType), shape));
        }
    }

    // Throws before recording when scripted to fail, so a failed run leaves no record. Otherwise
    // it records the tokens and mask, then fills each declared output element by element. The
    // index splits into channel = index / 512 and token = index % 512, so m_p index 1025 is
    // channel 2, token 1 and gets meanValue(2, 1) = 1.002. logw takes logw[token % size],
    // repeating a short list.
    void predict(const MLFeatureProvider& inputs, MLState*, MLPredictionOutputs& outputs) const override {
        if (script_.throws) throw std::runtime_error("scripted encoder failure");
        {
            std::lock_guard lock(recording().mutex);
            recording().inputs.tokens.push_back(values<std::int32_t>(inputs, "tokens"));
            recording().inputs.xMask.push_back(values<float>(inputs, "x_mask"));
        }
        for (const auto& [name, shape] : outputShapes()) {
            if (name == script_.omitOutput) continue;
            MLMultiArray& array = outputs.array(name, shape);
            for (std::int64_t index = 0; index < array.count(); ++index) {
                const std::int64_t channel = index / tokens;
                const std::int64_t token = index % tokens;
                if (name == "m_p") array.setValue(index, meanValue(channel, token));
                if (name == "logs_p") array.setValue(index, script_.logStd);
                if (name == "logw") array.setValue(index, script_.logw[static_cast<std::size_t>(token) % script_.logw.size()]);
            }
        }
    }

private:
    // The output named by shortOutput becomes flat and one value short: m_p with 192 channels is
    // [1, 98303] instead of [1, 192, 512], and a short logw becomes [1, 1]. The same list drives
    // both the description and predict, so the two agree.
    std::vector<std::pair<std::string, MLShape>> outputShapes() const {
        const std::int64_t shortBy = 1;
        auto shape = [&](const std::string& name, std::int64_t channels) {
            return name == script_.shortOutput ? MLShape{1, channels * tokens - shortBy} : MLShape{1, channels, tokens};
        };
        return {{"m_p", shape("m_p", script_.channels)},
                {"logs_p", shape("logs_p", script_.channels)},
                {"logw", script_.shortOutput == "logw" ? MLShape{1, 1} : MLShape{1, 1, tokens}}};
    }

    EncoderScript script_;
};

// One model per bucket: z_p and y_mask span bucket frames, and audio holds bucket * 256 +
// extraSamples samples.
class SynthesizerModel : public ScriptedModel {
public:
    SynthesizerModel(std::int64_t bucket, SynthesizerScript script) : bucket_(bucket), script_(script) {
        const auto f32 = MLMultiArrayDataType::float32;
        description_.inputDescriptionsByName.emplace("z_p", multiArrayFeature("z_p", f32, {1, script_.channels, bucket_}));
        description_.inputDescriptionsByName.emplace("y_mask", multiArrayFeature("y_mask", f32, {1, 1, bucket_}));
        description_.outputDescriptionsByName.emplace("audio", multiArrayFeature("audio", f32, {1, samples()}));
    }

    // The gate is passed after the throw check and before recording, so a paused prediction is not
    // yet in the record. Frame f is written to sample f * 256 from zP[f], which in the flat [1, C,
    // B] layout is channel 0; every other sample is left untouched.
    void predict(const MLFeatureProvider& inputs, MLState*, MLPredictionOutputs& outputs) const override {
        if (script_.throws) throw std::runtime_error("scripted synthesizer failure");
        passGate();
        auto zP = values<float>(inputs, "z_p");
        {
            std::lock_guard lock(recording().mutex);
            recording().inputs.zP.push_back(zP);
            recording().inputs.yMask.push_back(values<float>(inputs, "y_mask"));
        }
        MLMultiArray& audio = outputs.array("audio", {1, samples()});
        auto out = audio.storage<float>();
        for (std::int64_t frame = 0; frame < bucket_; ++frame) out[static_cast<std::size_t>(frame * hop)] = zP[frame];
    }

private:
    // For example, bucket 256 with no extra gives 256 * 256 = 65536 samples.
    std::int64_t samples() const { return bucket_ * hop + script_.extraSamples; }

    std::int64_t bucket_;
    SynthesizerScript script_;
};

// call_once registers both factories once per process, however many threads build functions. The
// factories rebuild each script from the bundle's text parameters, falling back to the defaults
// named here.
void registerOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        ScriptedModelRegistry::add("InflectEncoder", [](const ScriptedParameters& parameters) {
            countLoad("encoder");
            EncoderScript script;
            script.channels = parameters.integer("channels", 192);
            script.logw = parsed(parameters.text("logw", "0"));
            script.logStd = static_cast<float>(parameters.number("logStd", 0));
            script.dType = parameters.text("dType", "float32");
            script.omitOutput = parameters.text("omitOutput");
            script.shortOutput = parameters.text("shortOutput");
            script.throws = parameters.text("throws") == "1";
            return std::make_unique<EncoderModel>(script);
        });
        ScriptedModelRegistry::add("InflectSynthesizer", [](const ScriptedParameters& parameters) {
            // The load is counted under "f" plus the bucket, the label loads expects, e.g. "f256".
            const std::int64_t bucket = parameters.integer("bucket", 256);
            countLoad("f" + std::to_string(bucket));
            return std::make_unique<SynthesizerModel>(
                bucket, SynthesizerScript{parameters.integer("channels", 192), parameters.integer("extraSamples", 0),
                                          parameters.text("throws") == "1"});
        });
    });
}

}  // namespace

// Registers first, then encodes every script field as text: floats through joined and flags as "1"
// or "0", the forms the encoder factory parses back.
ScriptedFunction encoderFunction(const EncoderScript& script) {
    registerOnce();
    return {"InflectEncoder",
            {{"channels", std::to_string(script.channels)},
             {"logw", joined(script.logw)},
             {"logStd", joined({script.logStd})},
             {"dType", script.dType},
             {"omitOutput", script.omitOutput},
             {"shortOutput", script.shortOutput},
             {"throws", script.throws ? "1" : "0"}}};
}

// The bucket travels as a parameter beside the script, so one registered name serves every bucket.
ScriptedFunction synthesizerFunction(std::int64_t bucket, const SynthesizerScript& script) {
    registerOnce();
    return {"InflectSynthesizer",
            {{"bucket", std::to_string(bucket)},
             {"channels", std::to_string(script.channels)},
             {"extraSamples", std::to_string(script.extraSamples)},
             {"throws", script.throws ? "1" : "0"}}};
}

// One encoder bundle plus one synthesizer bundle per bucket; every synthesizer gets the same
// script.
void writeModels(const std::filesystem::path& folder, const EncoderScript& encoder,
                 const SynthesizerScript& synthesizer) {
    writeScriptedBundle(folder / "encoder.mlmodelc", encoderFunction(encoder));
    for (const std::int64_t bucket : buckets) {
        writeScriptedBundle(folder / ("synthesizer_f" + std::to_string(bucket) + ".mlmodelc"),
                            synthesizerFunction(bucket, synthesizer));
    }
}

// Two folders with 192 and 128 channels, each holding an encoder and one synthesizer per bucket,
// with every other script field at its default.
HubRepository repository() {
    HubRepository hub("Norvale/inflect-v2-coreml");
    for (const auto& [folder, channels] : {std::pair{"micro", 192}, std::pair{"nano", 128}}) {
        const std::string prefix = std::string(folder) + "/";
        hub.bundle(prefix + "encoder.mlmodelc", encoderFunction({.channels = channels}));
        for (const std::int64_t bucket : buckets) {
            hub.bundle(prefix + "synthesizer_f" + std::to_string(bucket) + ".mlmodelc",
                       synthesizerFunction(bucket, {.channels = channels}));
        }
    }
    return hub;
}

// Returns a copy taken under the lock, so a test can inspect it while predictions keep appending.
Recorded recorded() {
    std::lock_guard lock(recording().mutex);
    return recording().inputs;
}

// A model that was never loaded reads 0, and the lookup adds no key.
int loads(const std::string& model) {
    std::lock_guard lock(recording().mutex);
    const auto found = recording().loads.find(model);
    return found == recording().loads.end() ? 0 : found->second;
}

// The records are cleared before the gate opens, so predictions it releases append to the fresh
// record.
void reset() {
    {
        std::lock_guard lock(recording().mutex);
        recording().inputs = {};
        recording().loads.clear();
    }
    openGate();
}

// Only predictions that reach passGate after this call block; one already past it runs on.
void closeGate() {
    std::lock_guard lock(gate().mutex);
    gate().closed = true;
}

// notify_all wakes every blocked prediction at once.
void openGate() {
    std::lock_guard lock(gate().mutex);
    gate().closed = false;
    gate().changed.notify_all();
}

// Waits up to 30 seconds for at least one prediction to block, returning false on timeout.
// passGate's notify wakes it, and a prediction that blocked before this call also counts.
bool waitUntilPaused() {
    std::unique_lock lock(gate().mutex);
    return gate().changed.wait_for(lock, std::chrono::seconds(30), [] { return gate().waiting > 0; });
}

}  // namespace testsupport::inflect
