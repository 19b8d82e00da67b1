/*
 * Writes scripted model bundles or packages, one per key, for a chain split into base, fast and
 * decoder folders. Each model's declared inputs and outputs depend on its key and script, and it
 * answers deterministic outputs. writeModel stores the key among the script's values under one
 * registered factory, which strips the key back out and builds a V3Model. Each prediction records
 * its inputs, logs enter and exit events, may block until release, and then fills its answers. The
 * log, the logging flag and the blocked and released handshake are shared, and one mutex guards
 * all of them except logging, which is atomic.
 */
#include "tests/support/DudevaRerV3ScriptedModels.hpp"

#include "platform/foundation/FileSystem.hpp"
#include "platform/ml/ScriptedModel.hpp"
#include "tests/support/DudevaRerScriptedModels.hpp"
#include "tests/support/KokoroV3Release.hpp"

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <sstream>
#include <stdexcept>

using namespace platform::ml;

namespace testsupport::dudevarerv3 {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t any = -1;
// Width of the hidden axis in the d, t_en, asr and en shapes.
constexpr std::int64_t hidden = 8;
// Width of bert_dur's last axis; an Albert model repeats each id across this many entries.
constexpr std::int64_t bertWidth = 768;
constexpr std::int64_t samplesPerFrame = 600;
const auto f16 = MLMultiArrayDataType::float16;
const auto f32 = MLMultiArrayDataType::float32;
const auto i32 = MLMultiArrayDataType::int32;

// log gathers calls, events and the latest audio; logging is read without the mutex; blocked and
// released carry the handshake between a blocking prediction, waitUntilBlocked and release.
struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    Log log;
    std::atomic<bool> logging{true};
    bool blocked = false;
    bool released = false;
};

Shared& shared() {
    static Shared state;
    return state;
}

// Flexible dimensions default to 2, so a declared shape shows which axis is the flexible one.
MLFeatureDescription feature(const std::string& name, MLMultiArrayDataType type, const MLShape& dims) {
    MLFeatureDescription description = multiArrayFeature(name, type, {});
    MLMultiArrayConstraint& constraint = *description.multiArrayConstraint;
    for (std::int64_t dim : dims) {
        constraint.shape.push_back(dim == any ? 2 : dim);
        constraint.sizeRanges.push_back(dim == any ? MLSizeRange{1, std::nullopt} : MLSizeRange{dim, dim});
    }
    return description;
}

// Looks a setting up in the script and returns fallback when the name is absent.
std::string text(const ModelScript& script, const std::string& name, const std::string& fallback = {}) {
    const auto found = script.find(name);
    return found == script.end() ? fallback : found->second;
}

std::vector<double> parseList(const std::string& list) {
    std::vector<double> values;
    std::stringstream stream(list);
    std::string item;
    while (std::getline(stream, item, ',')) values.push_back(std::stod(item));
    return values;
}

// The ids and durations are the only values an answer reads.
bool answerReads(const std::string& input) { return input == "input_ids" || input == "pred_dur"; }

// Type name and shape are always kept; values only when asked, converted to float, so int32 ids
// are stored as floats.
Call::Input seen(const MLMultiArray& array, bool withValues) {
    Call::Input input{dataTypeName(array.dataType()), array.shape(), {}};
    if (!withValues) return input;
    input.values.reserve(static_cast<std::size_t>(array.count()));
    for (std::int64_t index = 0; index < array.count(); ++index) {
        input.values.push_back(static_cast<float>(array.value(index)));
    }
    return input;
}

// Only a script with blocks set to "1" blocks. released stays true until reset, so once a test
// releases, later blocking calls pass straight through.
void waitIfBlocking(const ModelScript& script) {
    if (text(script, "blocks") != "1") return;
    std::unique_lock lock(shared().mutex);
    shared().blocked = true;
    shared().changed.notify_all();
    shared().changed.wait(lock, [] { return shared().released; });
}

// rfind from position 0 only matches at the start, so this is a prefix test: "Albert" matches both
// "Albert" and "Albert_128".
bool isKind(const std::string& key, const std::string& prefix) { return key.rfind(prefix, 0) == 0; }

// Reads the number after the first underscore, so "Decoder_256" gives 256; it is called only for
// keys already matched as "Albert_" or "Decoder_".
std::int64_t bucketOf(const std::string& key) { return std::stoll(key.substr(key.find('_') + 1)); }

using Outputs = std::map<std::string, std::pair<MLShape, std::function<double(std::int64_t)>>>;

double constant(std::int64_t) { return 0.25; }
// Uses sineSample's default amplitude of 0.5.
double sine(std::int64_t index) { return dudevarer::sineSample(static_cast<std::size_t>(index)); }

class V3Model : public ScriptedModel {
public:
    // Outputs are declared with every axis flexible at the output's rank. Their type comes from
    // outputType, except that "features" is float16 unless the script sets features to "float32";
    // the output named by omit is left out.
    V3Model(std::string key, ModelScript script) : key_(std::move(key)), script_(std::move(script)) {
        std::map<std::string, MLFeatureDescription> inputs;
        for (const auto& [name, type, dims] : declaredInputs()) inputs.emplace(name, feature(name, type, dims));
        description_.inputDescriptionsByName = std::move(inputs);
        const auto type = text(script_, "outputType") == "float16" ? f16 : f32;
        for (const auto& [name, rank] : declaredOutputs()) {
            if (name == text(script_, "omit")) continue;
            const auto outputType = name == "features" && text(script_, "features") != "float32" ? f16 : type;
            description_.outputDescriptionsByName.emplace(name, feature(name, outputType, MLShape(rank, any)));
        }
    }

    void predict(const MLFeatureProvider& inputs, MLState*, MLPredictionOutputs& outputs) const override {
        // Read once, so one call is either fully logged or not logged at all, even if keepLog
        // changes while it runs.
        const bool logging = shared().logging;
        Call call{key_, {}};
        for (const auto& name : inputs.featureNames()) {
            // ids and durations keep their values even with logging off, because answers reads
            // them.
            call.inputs[name] = seen(*inputs.featureValue(name)->multiArrayValue(), logging || answerReads(name));
        }
        // enter is logged before any block, so a test can see enter without exit while the model
        // is held.
        if (logging) {
            std::lock_guard lock(shared().mutex);
            shared().log.events.push_back("enter " + key_);
        }
        waitIfBlocking(script_);
        const MLMultiArray* audio = nullptr;
        // audio ends up pointing at the last "audio" or "waveform" output filled, and stays null
        // when there is none.
        for (const auto& [name, answer] : answers(call)) {
            if (name == text(script_, "omit")) continue;
            MLMultiArray& array = outputs.array(name, answer.first);
            for (std::int64_t index = 0; index < array.count(); ++index) array.setValue(index, answer.second(index));
            if (name == "audio" || name == "waveform") audio = &array;
        }
        // With logging off nothing is recorded: no call, no exit event and no audio.
        if (!logging) return;
        std::lock_guard lock(shared().mutex);
        shared().log.calls.push_back(std::move(call));
        // An empty or missing audio answer leaves the previously kept audio in place.
        if (audio && audio->count() > 0) keepAudio(*audio);
        shared().log.events.push_back("exit " + key_);
    }

private:
    // Into the log's own storage, so what the log holds never exceeds the
    // longest answer: a new vector per answer would briefly hold two.
    static void keepAudio(const MLMultiArray& array) {
        // Runs with shared().mutex already held by predict.
        auto& kept = shared().log.audio;
        kept.clear();
        kept.resize(static_cast<std::size_t>(array.count()));
        for (std::size_t index = 0; index < kept.size(); ++index) {
            kept[index] = static_cast<float>(array.value(static_cast<std::int64_t>(index)));
        }
    }

    struct Declared {
        std::string name;
        MLMultiArrayDataType type;
        MLShape dims;
    };

    // "Albert_N" and "Decoder_N" declare fixed lengths taken from the key: a decoder with N = 64
    // takes asr of 64, F0_curve and N_pred of 128 and a mask of 64. "Albert_" is tested before
    // plain "Albert", and any key not listed, such as "Tail", takes x_pre.
    std::vector<Declared> declaredInputs() const {
        if (isKind(key_, "Albert_")) {
            const std::int64_t length = bucketOf(key_);
            return {{"input_ids", i32, {1, length}}, {"attention_mask", i32, {1, length}}};
        }
        if (key_ == "Albert") return {{"input_ids", i32, {1, any}}, {"attention_mask", i32, {1, any}}};
        if (key_ == "PostAlbert") {
            return {{"bert_dur", f16, {1, any, bertWidth}}, {"input_ids", i32, {1, any}},
                    {"attention_mask", i32, {1, any}},      {"style_s", f16, {1, 128}},
                    {"speed", f16, {1}}};
        }
        if (key_ == "Alignment") return {{"pred_dur", i32, {1, any}}, {"d", f16, {1, any, hidden}}, {"t_en", f16, {1, hidden, any}}};
        if (key_ == "Prosody") return {{"en", f16, {1, hidden, any}}, {"style_s", f16, {1, 128}}};
        if (isKind(key_, "Decoder_")) {
            const std::int64_t length = bucketOf(key_);
            return {{"asr", f16, {1, hidden, length}},     {"F0_curve", f16, {1, 2 * length}},
                    {"N_pred", f16, {1, 2 * length}},      {"style_timbre", f16, {1, 128}},
                    {"mask", f16, {1, 1, length}}};
        }
        if (key_ == "SourceGenerator") return sourceInputs();
        if (key_ == "Noise") return {{"F0_curve", f32, {1, any}}, {"style_timbre", f32, {1, 128}}};
        if (key_ == "Vocoder") {
            return {{"asr", f16, {1, hidden, any}},       {"F0_curve", f16, {1, any}},
                    {"N_pred", f16, {1, any}},            {"style_timbre", f16, {1, 128}},
                    {"x_source_0", f16, {1, 1, any}},     {"x_source_1", f16, {1, 1, any}}};
        }
        return {{"x_pre", f32, {1, 2, any}}};
    }

    // form picks the input set; "default" and any unknown form give only features, har and
    // style_timbre, and weightsRank1 adds a single rank-1 weights_x10.
    std::vector<Declared> sourceInputs() const {
        const std::string form = text(script_, "form", "default");
        if (form == "ref_s") {
            return {{"x_pre", f16, {1, 4, any}},    {"har", f32, {1, 22, any}},     {"ref_s", f32, {1, 256}},
                    {"mask", f32, {1, 1, any}},     {"mask_x10", f32, {1, 1, any}}, {"mask_x60", f32, {1, 1, any}}};
        }
        // Features declared in single precision: the chain converts its half-precision copy.
        std::vector<Declared> inputs{{"features", f32, {1, 4, any}}, {"har", f32, {1, 22, any}}, {"style_timbre", f16, {1, 128}}};
        if (form == "weights11N") {
            inputs.push_back({"weights_x10", f16, {1, 1, any}});
            inputs.push_back({"weights_x60", f16, {1, 1, any}});
        } else if (form == "weights1N1") {
            inputs.push_back({"weights_x10", f16, {1, any, 1}});
            inputs.push_back({"weights_x60", f16, {1, any, 1}});
        } else if (form == "weightsRank1") {
            inputs.push_back({"weights_x10", f16, {any}});
        }
        return inputs;
    }

    // The "Albert" prefix covers the plain and bucketed models. For SourceGenerator the script
    // names the single output, x_pre at rank 3 and anything else at rank 2, and "none" declares
    // nothing.
    std::vector<std::pair<std::string, std::size_t>> declaredOutputs() const {
        if (isKind(key_, "Albert")) return {{"bert_dur", 3}};
        if (key_ == "PostAlbert") return {{"duration", 2}, {"d", 3}, {"t_en", 3}};
        if (key_ == "Alignment") return {{"asr", 3}, {"en", 3}};
        if (key_ == "Prosody") return {{"F0", 2}, {"N", 2}};
        if (isKind(key_, "Decoder_")) return {{"features", 3}};
        if (key_ == "SourceGenerator") {
            const std::string answer = text(script_, "answer", "audio");
            if (answer == "none") return {};
            return {{answer, answer == "x_pre" ? 3 : 2}};
        }
        if (key_ == "Noise") return {{"x_source_0", 3}, {"x_source_1", 3}};
        if (key_ == "Vocoder") return {{"x_pre", 3}};
        return {{"audio", 2}};
    }

    // Each answer sizes its outputs from the recorded input shapes and values, so the sizes follow
    // whatever the chain actually passed in.
    Outputs answers(const Call& call) const {
        const auto lastDim = [&call](const std::string& name) { return call.inputs.at(name).shape.back(); };
        if (isKind(key_, "Albert")) {
            const auto ids = call.inputs.at("input_ids").values;
            // positions defaults to the number of ids, and bertTokens can make it larger or
            // smaller; with 3 ids and bertTokens 5, positions 3 and 4 answer 0.
            const std::int64_t positions = std::stoll(text(script_, "bertTokens", std::to_string(ids.size())));
            return {{"bert_dur", {{1, positions, bertWidth}, [ids](std::int64_t index) {
                         const auto position = static_cast<std::size_t>(index / bertWidth);
                         return position < ids.size() ? ids[position] : 0.0;
                     }}}};
        }
        if (key_ == "PostAlbert") {
            const std::int64_t tokens = lastDim("input_ids");
            // Without scripted durations each token lasts 2 frames, so E is twice the token count.
            const std::vector<double> durations =
                script_.contains("durations") ? parseList(text(script_, "durations"))
                                              : std::vector<double>(static_cast<std::size_t>(tokens), 2.0);
            const auto count = static_cast<std::int64_t>(durations.size());
            return {{"duration", {{1, count}, [durations](std::int64_t index) { return durations[static_cast<std::size_t>(index)]; }}},
                    {"d", {{1, tokens, hidden}, constant}},
                    {"t_en", {{1, hidden, tokens}, constant}}};
        }
        if (key_ == "Alignment") {
            double frames = 0;
            // The float durations are summed and the total truncated; {2, 3, 5} gives E = 10.
            for (float duration : call.inputs.at("pred_dur").values) frames += duration;
            const auto e = static_cast<std::int64_t>(frames);
            return {{"asr", {{1, hidden, e}, constant}}, {"en", {{1, hidden, e}, constant}}};
        }
        if (key_ == "Prosody") {
            const std::int64_t e = lastDim("en");
            // f0Count changes only F0's length, which lets a test make F0 disagree with N's 2E;
            // every F0 value is 200.
            const std::int64_t count = std::stoll(text(script_, "f0Count", std::to_string(2 * e)));
            return {{"F0", {{1, count}, [](std::int64_t) { return 200.0; }}}, {"N", {{1, 2 * e}, constant}}};
        }
        // Features are 4 by 2N for bucket N whatever the inputs hold: Decoder_64 answers {1, 4,
        // 128}.
        if (isKind(key_, "Decoder_")) return {{"features", {{1, 4, 2 * bucketOf(key_)}, constant}}};
        if (key_ == "Noise") {
            const std::int64_t points = lastDim("F0_curve");
            return {{"x_source_0", {{1, 1, points}, constant}}, {"x_source_1", {{1, 1, points}, constant}}};
        }
        if (key_ == "Vocoder") return {{"x_pre", {{1, 2, 3 * lastDim("asr")}, constant}}};
        // Computed before the SourceGenerator and tail branches, both of which need a "har" or
        // "x_pre" input for audioFrames.
        const std::int64_t samples = samplesPerFrame * audioFrames(call);
        if (key_ == "SourceGenerator") {
            const std::string answer = text(script_, "answer", "audio");
            if (answer == "none") return {};
            if (answer == "x_pre") return {{"x_pre", {{1, 2, 3 * audioFrames(call)}, constant}}};
            return {{answer, {{1, samples}, sine}}};
        }
        const std::string answer = text(script_, "answer", "sine");
        // Sample 7 is NaN and every other sample is the sine.
        if (answer == "nan") {
            return {{"audio", {{1, samples}, [](std::int64_t index) {
                         return index == 7 ? std::numeric_limits<double>::quiet_NaN() : sine(index);
                     }}}};
        }
        // "short" answers one sample fewer than 600E, and any other answer gives the full length.
        return {{"audio", {{1, answer == "short" ? samples - 1 : samples}, sine}}};
    }

    // E from what the model was given: the harmonic frames, or x_pre's 3E.
    std::int64_t audioFrames(const Call& call) const {
        // Integer division: har of 1201 gives (1201 - 1) / 120 = 10 frames, so 6000 samples.
        if (call.inputs.contains("har")) return (call.inputs.at("har").shape.back() - 1) / 120;
        return call.inputs.at("x_pre").shape.back() / 3;
    }

    std::string key_;
    ModelScript script_;
};

// The factory takes every parameter, removes "key" so the script holds only settings, and throws
// out_of_range from at() when no key is present; call_once keeps registration to a single time.
void registerOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        ScriptedModelRegistry::add("DudevaRerV3Model", [](const ScriptedParameters& parameters) {
            ModelScript script = parameters.values();
            const std::string key = script.at("key");
            script.erase("key");
            return std::make_unique<V3Model>(key, std::move(script));
        });
    });
}

}  // namespace

void writeModel(const fs::path& directory, const std::string& stem, const std::string& key, const ModelScript& script,
                bool package) {
    registerOnce();
    std::map<std::string, std::string> values = script;
    // Set after copying, so it replaces any "key" the script itself holds.
    values["key"] = key;
    const ScriptedFunction function{"DudevaRerV3Model", ScriptedParameters(std::move(values))};
    // package picks an .mlpackage over an .mlmodelc, with the same function either way.
    if (package) {
        writeScriptedPackage(directory / (stem + ".mlpackage"), function);
    } else {
        writeScriptedBundle(directory / (stem + ".mlmodelc"), function);
    }
}

Folders writeModels(const fs::path& root, const Script& script, const Layout& layout) {
    const Folders folders{root / "base", root / "fast", root / "decoder"};
    // create_directories succeeds when a folder already exists, so writing again over the same
    // root works.
    for (const auto& folder : {folders.base, folders.fast, folders.decoder}) fs::create_directories(folder);
    // A key without a script gets an empty ModelScript, so every setting falls back to its
    // default.
    const auto scriptOf = [&script](const std::string& key) {
        const auto found = script.find(key);
        return found == script.end() ? ModelScript{} : found->second;
    };
    // "Tail" matches none of answers' named branches, so it declares x_pre and answers audio.
    const std::map<std::string, std::string> baseStems{
        {"Albert", "KokoroAlbert"},      {"PostAlbert", "KokoroPostAlbert"}, {"Alignment", "KokoroAlignment"},
        {"Prosody", "KokoroProsody_v2"}, {"Noise", "KokoroNoise_v2"},        {"Vocoder", "KokoroVocoder"},
        {"Tail", "KokoroTail_v2"}};
    for (const auto& [key, stem] : baseStems) writeModel(folders.base, stem, key, scriptOf(key), layout.packages);
    // Bucketed Albert models go to the fast folder and bucketed decoders to the decoder folder,
    // each keyed "Albert_N" or "Decoder_N".
    for (std::int64_t bucket : layout.albertBuckets) {
        const std::string key = "Albert_" + std::to_string(bucket);
        writeModel(folders.fast, "KokoroAlbert_" + std::to_string(bucket), key, scriptOf(key), layout.packages);
    }
    for (std::int64_t bucket : layout.decoderBuckets) {
        const std::string key = "Decoder_" + std::to_string(bucket);
        writeModel(folders.decoder, "KokoroDecoderPre_" + std::to_string(bucket), key, scriptOf(key), layout.packages);
    }
    writeModel(folders.fast, "KokoroSourceGenerator", "SourceGenerator", scriptOf("SourceGenerator"), layout.packages);
    // Written atomically next to the fast models.
    platform::foundation::FileSystem::writeFileAtomically(folders.fast / "native-source.json",
                                                          KokoroV3Release::nativeSourceJson());
    return folders;
}

// Returns a copy taken under the mutex, so a caller never reads the log while a prediction is
// writing to it.
Log log() {
    std::lock_guard lock(shared().mutex);
    return shared().log;
}

// The logging flag is left unchanged; released returns to false, so blocking scripts block again.
void reset() {
    std::lock_guard lock(shared().mutex);
    shared().log = Log{};
    shared().blocked = false;
    shared().released = false;
}

// Atomic, so it needs no lock; only predictions that start afterwards see the change.
void keepLog(bool keep) { shared().logging = keep; }

// Returns once a blocking prediction has set blocked, immediately if one already has since the
// last reset.
void waitUntilBlocked() {
    std::unique_lock lock(shared().mutex);
    shared().changed.wait(lock, [] { return shared().blocked; });
}

// Releases every current and later blocking prediction until the next reset.
void release() {
    std::lock_guard lock(shared().mutex);
    shared().released = true;
    shared().changed.notify_all();
}

}  // namespace testsupport::dudevarerv3
