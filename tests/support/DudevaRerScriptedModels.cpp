/*
 * Builds scripted pipeline stage models that check the inputs each stage receives and answer
 * deterministic outputs, so tests can drive the stage chain without trained weights. registerOnce
 * adds one factory to ScriptedModelRegistry; the factory turns bundle parameters back into a
 * StageScript, passes the load gate and calls makeStage. loadChain writes each stage's bundle,
 * naming that factory and the stage's parameters, and then loads it with MLModel::load. Every
 * prediction appends its stage name, its input and output byte spans and, for the tail, its
 * samples to the shared Record under recordMutex. reset clears the record, the stop source and the
 * load count, and holdLoads and releaseLoads pause factory calls in between.
 */
#include "tests/support/DudevaRerScriptedModels.hpp"

#include "platform/ml/ScriptedModel.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <numbers>
#include <sstream>
#include <stdexcept>
#include <string>

using namespace platform::ml;

namespace testsupport::dudevarer {
namespace {

// Width of the hidden axis in the bert_dur, d, t_en, en and asr shapes.
constexpr std::int64_t hidden = 4;
// The tail answers this many audio samples for each acoustic frame E.
constexpr std::int64_t samplesPerFrame = 600;
// Marks a flexible dimension in a shape list; real sizes are positive, so it cannot clash with
// one.
constexpr std::int64_t any = -1;

// Guards record() against concurrent predictions; as a function-local static it exists before its
// first use, whatever the static initialisation order.
std::mutex& recordMutex() {
    static std::mutex mutex;
    return mutex;
}

// loads counts factory calls since reset; while held is set, each factory call blocks; waiting
// tells waitUntilLoadHeld that a load is actually blocked.
struct LoadGate {
    std::mutex mutex;
    std::condition_variable changed;
    int loads = 0;
    bool held = false;
    bool waiting = false;
};

LoadGate& loadGate() {
    static LoadGate gate;
    return gate;
}

// Counts the load first, so stageLoads includes loads that are still held.
void passLoadGate() {
    LoadGate& gate = loadGate();
    std::unique_lock lock(gate.mutex);
    ++gate.loads;
    // waiting is true only when this load is about to block, so a waiter is never woken by a load
    // that passes straight through.
    gate.waiting = gate.held;
    gate.changed.notify_all();
    // The predicate rechecks held, so spurious wakeups and notifications from other loads do not
    // release this one; when nothing is held it returns at once.
    gate.changed.wait(lock, [&] { return !gate.held; });
    gate.waiting = false;
}

MLMultiArrayDataType typeNamed(const std::string& name) {
    // Any other name, including "float32" or an empty string, gives float32.
    return name == "float16" ? MLMultiArrayDataType::float16 : MLMultiArrayDataType::float32;
}

// A feature whose dimensions given as `any` are flexible.
MLFeatureDescription feature(const std::string& name, MLMultiArrayDataType type, const MLShape& dims) {
    // Starts from an empty shape and appends one entry per dimension. A flexible dimension gets
    // default size 1 and range 1 to unbounded, while a fixed one gets an exact range; {1, any, 4}
    // becomes shape {1, 1, 4} with ranges 1..1, 1..unbounded and 4..4.
    MLFeatureDescription description = multiArrayFeature(name, type, {});
    MLMultiArrayConstraint& constraint = *description.multiArrayConstraint;
    for (std::int64_t dim : dims) {
        constraint.shape.push_back(dim == any ? 1 : dim);
        constraint.sizeRanges.push_back(dim == any ? MLSizeRange{1, std::nullopt} : MLSizeRange{dim, dim});
    }
    return description;
}

// Dereferences without any check, so callers ask only for declared multi-array inputs.
const MLMultiArray& input(const MLFeatureProvider& inputs, const std::string& name) {
    return *inputs.featureValue(name)->multiArrayValue();
}

// Records the raw byte range of the array's storage, from dataPointer over byteCount, so tests can
// compare the addresses and lengths each stage saw.
Record::Span spanOf(const std::string& stage, const MLMultiArray& array) {
    const auto* begin = static_cast<const std::byte*>(array.dataPointer());
    return {stage, begin, begin + array.byteCount()};
}

// Throws logic_error, which keeps a broken contract between stages apart from the runtime_error of
// a scripted failure.
void require(bool condition, const std::string& what) {
    if (!condition) throw std::logic_error("scripted stage: " + what);
}

// value maps a flat element index to that element's value; predict calls it for each index from 0
// to count - 1.
struct Output {
    std::string name;
    MLShape shape;
    std::function<double(std::int64_t)> value;
};

// One stage: declared inputs and outputs, a body that works out the outputs
// from the inputs, and the script's failure modes.
class Stage : public ScriptedModel {
public:
    using Body = std::function<std::vector<Output>(const MLFeatureProvider&)>;

    // Every declared output takes the script's outputType, so a test can script float16 or float32
    // answers; the output named by omitOutput is never declared. Inputs are declared exactly as
    // given.
    Stage(std::string name, const StageScript& script, std::map<std::string, MLFeatureDescription> inputs,
          const std::map<std::string, MLShape>& outputs, Body body)
        : name_(std::move(name)), script_(script), body_(std::move(body)) {
        description_.inputDescriptionsByName = std::move(inputs);
        for (const auto& [output, dims] : outputs) {
            if (output == script_.omitOutput) continue;
            description_.outputDescriptionsByName.emplace(output, feature(output, typeNamed(script_.outputType), dims));
        }
    }

    // The stop request comes before the throw, so a stage scripted with both still requests the
    // stop. Because it throws before recording, a failing stage never appears in stagesRun.
    void predict(const MLFeatureProvider& inputs, MLState*, MLPredictionOutputs& outputs) const override {
        if (script_.requestsStop) stopSource().request_stop();
        if (script_.throws) throw std::runtime_error("scripted " + name_ + " failure");
        // Held across the body and all fills, so entries from concurrent predictions never
        // interleave.
        std::lock_guard lock(recordMutex());
        record().stagesRun.push_back(name_);
        for (const auto& input : inputs.featureNames()) {
            record().inputs.push_back(spanOf(name_, *inputs.featureValue(input)->multiArrayValue()));
        }
        for (const Output& output : body_(inputs)) {
            // Skipped here as well, so the omitted output is neither declared nor produced.
            if (output.name == script_.omitOutput) continue;
            MLMultiArray& array = outputs.array(output.name, output.shape);
            for (std::int64_t index = 0; index < array.count(); ++index) array.setValue(index, output.value(index));
            record().outputs.push_back(spanOf(name_, array));
            // The tail's samples are copied by value into tailAudio and accumulate across runs
            // until reset.
            if (name_ == "tail") {
                for (std::int64_t index = 0; index < array.count(); ++index) {
                    record().tailAudio.push_back(static_cast<float>(array.value(index)));
                }
            }
        }
    }

private:
    std::string name_;
    StageScript script_;
    Body body_;
};

// Splits on commas and converts each item with stod: "2,3,5" gives {2, 3, 5} and an empty text
// gives an empty list, while an empty or non-numeric item such as the middle of "2,,3" makes stod
// throw.
std::vector<double> parseList(const std::string& text) {
    std::vector<double> values;
    std::stringstream stream(text);
    std::string item;
    while (std::getline(stream, item, ',')) values.push_back(std::stod(item));
    return values;
}

// Size of the named input's last axis, which carries the token or frame count throughout the
// chain.
std::int64_t lastDim(const MLFeatureProvider& inputs, const std::string& name) {
    return input(inputs, name).shape().back();
}

// Filler value for outputs whose contents no later stage checks.
double constant(std::int64_t) { return 0.25; }

// Chooses the body by stage name; any unmatched name, "tail" included, falls through to the tail
// stage at the end. Each body checks one relation its inputs must keep with the previous stage's
// answer.
std::unique_ptr<ScriptedModel> makeStage(const std::string& stage, const StageScript& script) {
    const auto f16 = MLMultiArrayDataType::float16;
    const auto f32 = MLMultiArrayDataType::float32;
    const auto i32 = MLMultiArrayDataType::int32;
    if (stage == "albert") {
        return std::make_unique<Stage>(
            stage, script,
            std::map<std::string, MLFeatureDescription>{{"input_ids", feature("input_ids", i32, {1, any})},
                                                        {"attention_mask", feature("attention_mask", i32, {1, any})}},
            std::map<std::string, MLShape>{{"bert_dur", {1, any, hidden}}}, [](const MLFeatureProvider& inputs) {
                const MLMultiArray& ids = input(inputs, "input_ids");
                const MLMultiArray& mask = input(inputs, "attention_mask");
                // The mask must match the ids' shape and hold only ones.
                require(ids.shape() == mask.shape(), "input_ids and attention_mask differ in shape");
                for (std::int64_t index = 0; index < mask.count(); ++index) require(mask.value(index) == 1, "mask");
                const std::int64_t tokens = ids.shape()[1];
                // index / hidden is the token position, so all hidden entries of token t repeat
                // ids[t]; with hidden 4, index 9 reads token 2.
                return std::vector<Output>{{"bert_dur", {1, tokens, hidden}, [&ids](std::int64_t index) {
                                                return ids.value(index / hidden);
                                            }}};
            });
    }
    if (stage == "postAlbert") {
        // Parsed once when the stage is built; an unscripted list means durations 2, 3 and 5,
        // which gives E = 10 whatever the token count.
        const std::vector<double> scripted = parseList(script.durations.empty() ? "2,3,5" : script.durations);
        return std::make_unique<Stage>(
            stage, script,
            std::map<std::string, MLFeatureDescription>{
                {"bert_dur", feature("bert_dur", f16, {1, any, hidden})},
                {"input_ids", feature("input_ids", i32, {1, any})},
                {"style_s", feature("style_s", f16, {1, 128})},
                {"speed", feature("speed", f16, {1})},
                {"attention_mask", feature("attention_mask", i32, {1, any})}},
            std::map<std::string, MLShape>{{"duration", {1, any}}, {"d", {1, any, hidden}}, {"t_en", {1, hidden, any}}},
            [scripted, perToken = script.durationPerToken](const MLFeatureProvider& inputs) {
                const MLMultiArray& bert = input(inputs, "bert_dur");
                const MLMultiArray& ids = input(inputs, "input_ids");
                for (std::int64_t token = 0; token < ids.count(); ++token) {
                    // token * hidden is the first hidden entry of each token, which albert set to
                    // that token's id; a mismatch means bert_dur did not come from these ids.
                    require(bert.value(token * hidden) == ids.value(token), "bert_dur does not follow input_ids");
                }
                const std::int64_t tokens = ids.shape()[1];
                // A positive durationPerToken overrides the list with one duration per token: 3
                // tokens at 4.0 give {4, 4, 4}, so E = 12.
                const std::vector<double> durations =
                    perToken > 0 ? std::vector<double>(static_cast<std::size_t>(tokens), perToken) : scripted;
                // Taken from the durations, so with a scripted list it may differ from the token
                // count.
                const auto count = static_cast<std::int64_t>(durations.size());
                return std::vector<Output>{
                    {"duration", {1, count}, [durations](std::int64_t index) { return durations[static_cast<std::size_t>(index)]; }},
                    {"d", {1, tokens, hidden}, constant},
                    {"t_en", {1, hidden, tokens}, constant}};
            });
    }
    if (stage == "alignment") {
        return std::make_unique<Stage>(
            stage, script,
            std::map<std::string, MLFeatureDescription>{{"pred_dur", feature("pred_dur", i32, {1, any})},
                                                        {"d", feature("d", f16, {1, any, hidden})},
                                                        {"t_en", feature("t_en", f16, {1, hidden, any})}},
            std::map<std::string, MLShape>{{"en", {1, hidden, any}}, {"asr", {1, hidden, any}}},
            [](const MLFeatureProvider& inputs) {
                const MLMultiArray& durations = input(inputs, "pred_dur");
                // E is the sum of pred_dur, each value truncated to an integer; {2, 3, 5} gives
                // 10, so en and asr are {1, 4, 10}.
                std::int64_t frames = 0;
                for (std::int64_t index = 0; index < durations.count(); ++index) {
                    frames += static_cast<std::int64_t>(durations.value(index));
                }
                return std::vector<Output>{{"en", {1, hidden, frames}, constant}, {"asr", {1, hidden, frames}, constant}};
            });
    }
    if (stage == "prosody") {
        return std::make_unique<Stage>(
            stage, script,
            std::map<std::string, MLFeatureDescription>{{"en", feature("en", f16, {1, hidden, any})},
                                                        {"style_s", feature("style_s", f16, {1, 128})}},
            std::map<std::string, MLShape>{{"F0", {1, any}}, {"N", {1, any}}}, [](const MLFeatureProvider& inputs) {
                // F0 and N hold 2E points, and F0 is 100 + index, so F0[1] is 101, the value noise
                // checks.
                const std::int64_t frames = lastDim(inputs, "en");
                return std::vector<Output>{{"F0", {1, 2 * frames}, [](std::int64_t index) { return 100.0 + index; }},
                                           {"N", {1, 2 * frames}, constant}};
            });
    }
    if (stage == "noise") {
        return std::make_unique<Stage>(
            stage, script,
            std::map<std::string, MLFeatureDescription>{{"F0_curve", feature("F0_curve", f32, {1, any})},
                                                        {"style_timbre", feature("style_timbre", f32, {1, 128})}},
            std::map<std::string, MLShape>{{"x_source_0", {1, 1, any}}, {"x_source_1", {1, 1, any}}},
            [](const MLFeatureProvider& inputs) {
                const MLMultiArray& f0 = input(inputs, "F0_curve");
                // Only prosody's F0 has 101 at index 1 (N is all 0.25), so this proves the chain
                // fed F0 and not N.
                require(f0.value(1) == 101.0, "F0_curve does not hold F0");
                // The x_source lengths follow F0_curve's length, which is 2E when the chain passes
                // F0 straight through.
                const std::int64_t points = lastDim(inputs, "F0_curve");
                return std::vector<Output>{{"x_source_0", {1, 1, points}, constant},
                                           {"x_source_1", {1, 1, points}, constant}};
            });
    }
    if (stage == "vocoder") {
        return std::make_unique<Stage>(
            stage, script,
            std::map<std::string, MLFeatureDescription>{{"asr", feature("asr", f16, {1, hidden, any})},
                                                        {"F0_curve", feature("F0_curve", f16, {1, any})},
                                                        {"N_pred", feature("N_pred", f16, {1, any})},
                                                        {"x_source_0", feature("x_source_0", f16, {1, 1, any})},
                                                        {"x_source_1", feature("x_source_1", f16, {1, 1, any})},
                                                        {"style_timbre", feature("style_timbre", f16, {1, 128})}},
            std::map<std::string, MLShape>{{"x_pre", {1, 2, any}}}, [](const MLFeatureProvider& inputs) {
                const std::int64_t frames = lastDim(inputs, "asr");
                // E comes from asr, and F0_curve, N_pred and x_source_0 must each hold 2E points;
                // with E = 10 each needs 20.
                require(lastDim(inputs, "F0_curve") == 2 * frames && lastDim(inputs, "N_pred") == 2 * frames &&
                            lastDim(inputs, "x_source_0") == 2 * frames,
                        "vocoder inputs disagree on the frame count");
                // x_pre's last axis is 3E, from which the tail recovers E.
                return std::vector<Output>{{"x_pre", {1, 2, 3 * frames}, constant}};
            });
    }
    return std::make_unique<Stage>(
        stage, script, std::map<std::string, MLFeatureDescription>{{"x_pre", feature("x_pre", f32, {1, 2, any})}},
        std::map<std::string, MLShape>{{"audio", {1, any}}},
        [amplitude = script.amplitude](const MLFeatureProvider& inputs) {
            // Integer division recovers E from x_pre's 3E, so x_pre of 30 gives E = 10 and 6000
            // samples.
            const std::int64_t frames = lastDim(inputs, "x_pre") / 3;
            // Samples come from sineSample with the scripted amplitude, so a test can compute the
            // expected audio by calling sineSample itself.
            return std::vector<Output>{{"audio", {1, samplesPerFrame * frames}, [amplitude](std::int64_t index) {
                                            return static_cast<double>(
                                                sineSample(static_cast<std::size_t>(index), amplitude));
                                        }}};
        });
}

// map::at throws out_of_range for an unknown stage, so loadChain and bundleName reject names that
// makeStage would treat as the tail.
const char* bundleOf(const std::string& stage) {
    static const std::map<std::string, const char*> bundles{
        {"albert", "KokoroAlbert.mlmodelc"},       {"postAlbert", "KokoroPostAlbert.mlmodelc"},
        {"alignment", "KokoroAlignment.mlmodelc"}, {"prosody", "KokoroProsody_v2.mlmodelc"},
        {"noise", "KokoroNoise_v2.mlmodelc"},      {"vocoder", "KokoroVocoder.mlmodelc"},
        {"tail", "KokoroTail_v2.mlmodelc"}};
    return bundles.at(stage);
}

// Scripts travel through the bundle's parameters, as a real bundle's settings would.
ScriptedParameters parametersOf(const std::string& stage, const StageScript& script) {
    // Every field travels as text: booleans as "1" or "0", numbers through to_string with six
    // decimals, which the factory reads back with stod; amplitude 0.5 travels as "0.500000".
    return ScriptedParameters{{"stage", stage},
                              {"outputType", script.outputType},
                              {"durations", script.durations},
                              {"durationPerToken", std::to_string(script.durationPerToken)},
                              {"omitOutput", script.omitOutput},
                              {"throws", script.throws ? "1" : "0"},
                              {"requestsStop", script.requestsStop ? "1" : "0"},
                              {"amplitude", std::to_string(script.amplitude)}};
}

// call_once registers the factory a single time, however many times or from however many threads
// loadChain and stageFunction run.
void registerOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        ScriptedModelRegistry::add("DudevaRerStage", [](const ScriptedParameters& parameters) {
            StageScript script;
            // The fallbacks match StageScript's defaults, so a missing parameter reads back as the
            // default value.
            script.outputType = parameters.text("outputType", "float32");
            script.durations = parameters.text("durations");
            script.durationPerToken = std::stod(parameters.text("durationPerToken", "0"));
            script.omitOutput = parameters.text("omitOutput");
            script.throws = parameters.text("throws") == "1";
            script.requestsStop = parameters.text("requestsStop") == "1";
            script.amplitude = std::stod(parameters.text("amplitude", "0.5"));
            // The gate comes after parsing and before building, so a held load has counted itself
            // but has not yet made its model.
            passLoadGate();
            return makeStage(parameters.text("stage"), script);
        });
    });
}

}  // namespace

// Walks the stages in chain order, skipping any named in skip. A stage without a script gets
// StageScript defaults, and each bundle is written into folder before it is loaded.
std::map<std::string, std::shared_ptr<const MLModel>> loadChain(const std::filesystem::path& folder,
                                                                const ChainScript& script,
                                                                const std::vector<std::string>& skip) {
    // Registers the factory before any bundle names it.
    registerOnce();
    std::map<std::string, std::shared_ptr<const MLModel>> models;
    for (const char* stage : {"albert", "postAlbert", "alignment", "prosody", "noise", "vocoder", "tail"}) {
        if (std::find(skip.begin(), skip.end(), stage) != skip.end()) continue;
        const auto found = script.find(stage);
        const StageScript stageScript = found == script.end() ? StageScript{} : found->second;
        const auto bundle = folder / bundleOf(stage);
        writeScriptedBundle(bundle, {"DudevaRerStage", parametersOf(stage, stageScript)});
        models[stage] = MLModel::load(bundle);
    }
    return models;
}

// Writes nothing; it registers the factory and returns the function with the stage's parameters,
// for a bundle built elsewhere.
platform::ml::ScriptedFunction stageFunction(const std::string& stage, const StageScript& script) {
    registerOnce();
    return {"DudevaRerStage", parametersOf(stage, script)};
}

std::string bundleName(const std::string& stage) { return bundleOf(stage); }

int stageLoads() {
    std::lock_guard lock(loadGate().mutex);
    return loadGate().loads;
}

// Needs no notify, because nothing waits for held to become true.
void holdLoads() {
    std::lock_guard lock(loadGate().mutex);
    loadGate().held = true;
}

// Returns once some load is blocked on the hold; called before any load arrives, it waits for one.
void waitUntilLoadHeld() {
    std::unique_lock lock(loadGate().mutex);
    loadGate().changed.wait(lock, [] { return loadGate().waiting; });
}

// Wakes every held load; each one clears waiting as it leaves.
void releaseLoads() {
    std::lock_guard lock(loadGate().mutex);
    loadGate().held = false;
    loadGate().changed.notify_all();
}

// One record shared by all stages, which accumulates across runs until reset.
Record& record() {
    static Record shared;
    return shared;
}

// Takes the record mutex before the gate mutex. held is left as it is, so a hold survives reset.
void reset() {
    std::lock_guard lock(recordMutex());
    record() = Record{};
    // stopSource keeps returning the same object, which now holds a fresh state with no stop
    // requested, so an earlier request does not carry over.
    stopSource() = std::stop_source();
    std::lock_guard gateLock(loadGate().mutex);
    loadGate().loads = 0;
}

std::stop_source& stopSource() {
    static std::stop_source source;
    return source;
}

// amplitude * sin(2π * 220 * i / 24000), which repeats every 24000 / 220 ≈ 109.09 samples and is 0
// at i = 0.
float sineSample(std::size_t index, double amplitude) {
    return static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * 220.0 * static_cast<double>(index) / 24000.0));
}

}  // namespace testsupport::dudevarer
