#include "tests/support/StyleTTS2ScriptedModels.hpp"

#include "engine/ModelNames.hpp"
#include "tests/support/G2PScriptedModels.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <functional>
#include <mutex>
#include <sstream>
#include <stdexcept>

using namespace platform::ml;

namespace testsupport::styletts2 {
namespace {

namespace Names = tessaro::ModelNames::StyleTTS2;

// Channel count used by most stage outputs. bins is the width of each token's duration-logit row,
// and `any` marks a flexible dimension.
constexpr std::int64_t channels = 4;
constexpr std::int64_t bins = 40;
constexpr std::int64_t any = -1;

// Loads are counted per file. Inputs and shapes keep only the last call of each stage, and stages
// lists every predict in order. reset clears all of these except loads.
struct Shared {
    std::mutex mutex;
    std::map<std::string, int> loads;
    std::map<std::string, std::map<std::string, std::vector<double>>> inputs;
    std::map<std::string, std::map<std::string, std::vector<std::int64_t>>> shapes;
    std::vector<std::string> stages;
};

Shared& shared() {
    static Shared state;
    return state;
}

// `closed` is set and cleared by the test, and `waiting` is raised by a paused stage.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool closed = false;
    bool waiting = false;
};

Gate& gate() {
    static Gate instance;
    return instance;
}

// Raises `waiting` before blocking so waitUntilPaused can see the pause. An open gate passes
// straight through after that signal.
void pause() {
    std::unique_lock lock(gate().mutex);
    gate().waiting = true;
    gate().changed.notify_all();
    gate().changed.wait(lock, [] { return !gate().closed; });
    gate().waiting = false;
}

// A flexible dimension is declared with shape 1 and range 1 or more, and a fixed one with an exact
// range. For example, {1, any} gives shape {1, 1} with ranges {1..1} and {1..}.
MLFeatureDescription feature(const std::string& name, MLMultiArrayDataType type, const MLShape& dims) {
    MLFeatureDescription description = multiArrayFeature(name, type, {});
    MLMultiArrayConstraint& constraint = *description.multiArrayConstraint;
    for (std::int64_t dim : dims) {
        constraint.shape.push_back(dim == any ? 1 : dim);
        constraint.sizeRanges.push_back(dim == any ? MLSizeRange{1, std::nullopt} : MLSizeRange{dim, dim});
    }
    return description;
}

// Flattens the array in index order, converting each element to double.
std::vector<double> values(const MLMultiArray& array) {
    std::vector<double> all(static_cast<std::size_t>(array.count()));
    for (std::int64_t index = 0; index < array.count(); ++index) all[static_cast<std::size_t>(index)] = array.value(index);
    return all;
}

// Splits on commas and converts each item with stoi, so "3,5" gives {3, 5}.
std::vector<int> parseList(const std::string& text) {
    std::vector<int> list;
    std::stringstream stream(text);
    std::string item;
    while (std::getline(stream, item, ',')) list.push_back(std::stoi(item));
    return list;
}

using Inputs = std::map<std::string, std::vector<double>>;
using Dims = std::map<std::string, MLShape>;

// `value` maps a flat index of the output to its element. predict calls it once for each index of
// the array.
struct Output {
    std::string name;
    MLShape shape;
    std::function<double(std::int64_t)> value;
};

// The body may return outputs that are not declared, such as bert's z_extra. predict drops those,
// so only `outputs` decides what appears.
struct StageSpec {
    std::map<std::string, MLFeatureDescription> inputs;
    std::map<std::string, MLShape> outputs;  // declared, flexible dims as `any`
    std::function<std::vector<Output>(const Inputs&, const Dims&)> body;
};

// Any name other than "float16" is declared float32.
MLMultiArrayDataType typeNamed(const std::string& name) {
    return name == "float16" ? MLMultiArrayDataType::float16 : MLMultiArrayDataType::float32;
}

StageSpec textEncoder() {
    const auto i32 = MLMultiArrayDataType::int32;
    const auto f32 = MLMultiArrayDataType::float32;
    return {{{"tokens", feature("tokens", i32, {1, any})},
             {"input_lengths", feature("input_lengths", i32, {1})},
             {"text_mask", feature("text_mask", f32, {1, any})}},
            {{"t_en", {1, channels, any}}},
            [](const Inputs& in, const Dims&) {
                const auto& ids = in.at("tokens");
                const auto n = static_cast<std::int64_t>(ids.size());
                // Output is [1, 4, n] and channel c adds 0.25 × c to each token. With tokens {7,
                // 9}, k = 3 is ids[1] + 0.25 = 9.25.
                return std::vector<Output>{{"t_en", {1, channels, n}, [&ids, n](std::int64_t k) {
                                                return ids[static_cast<std::size_t>(k % n)] + 0.25 * double(k / n);
                                            }}};
            }};
}

StageSpec bert(const StageOptions& options) {
    const auto i32 = MLMultiArrayDataType::int32;
    StageSpec spec{{{"tokens", feature("tokens", i32, {1, any})},
                    {"attention_mask", feature("attention_mask", i32, {1, any})}},
                   {{"bert_dur", {1, any, channels}}, {"d_en", {1, channels, any}}},
                   {}};
    // z_extra is declared only when three outputs are asked for. The body always returns it, and
    // predict drops it otherwise.
    if (options.bertOutputs == 3) spec.outputs["z_extra"] = {1, any};
    const bool wide = options.wideDEn;
    spec.body = [wide](const Inputs& in, const Dims&) {
        const auto& ids = in.at("tokens");
        const auto t = static_cast<std::int64_t>(ids.size());
        // The wide form adds one trailing d_en column that carries only the channel offset.
        const std::int64_t width = wide ? t + 1 : t;
        return std::vector<Output>{
            {"bert_dur", {1, t, channels},
             [&ids](std::int64_t k) { return ids[static_cast<std::size_t>(k / channels)] + 0.5 * double(k % channels); }},
            {"d_en", {1, channels, width},
             [&ids, width, t](std::int64_t k) {
                 // Channel-major: each element is 2 × id plus the channel number. With t = 2 and
                 // wide, width is 3 and k = 5 falls in the extra column, giving 0 + 1 = 1.
                 const auto column = k % width;
                 return (column < t ? 2 * ids[static_cast<std::size_t>(column)] : 0.0) + double(k / width);
             }},
            {"z_extra", {1, t}, [](std::int64_t) { return 0.0; }}};
    };
    return spec;
}

StageSpec refEncoder() {
    return {{{"mel", feature("mel", MLMultiArrayDataType::float32, {1, 1, 80, any})}},
            {{"ref_s", {1, any}}},
            [](const Inputs& in, const Dims&) {
                const auto& mel = in.at("mel");
                return std::vector<Output>{
                    {"ref_s", {1, 256}, [&mel](std::int64_t k) { return mel[static_cast<std::size_t>(k) % mel.size()]; }}};
            }};
}

StageSpec sampler() {
    const auto f32 = MLMultiArrayDataType::float32;
    return {{{"noise_init", feature("noise_init", f32, {1, 1, 256})},
             {"noises_aux", feature("noises_aux", f32, {4, 1, 1, 256})},
             {"embedding", feature("embedding", f32, {1, any, channels})},
             {"features", feature("features", f32, {1, 256})}},
            {{"s_pred", {1, any}}},
            [](const Inputs& in, const Dims&) {
                const auto& noise = in.at("noise_init");
                return std::vector<Output>{
                    {"s_pred", {1, 256}, [&noise](std::int64_t k) { return noise[static_cast<std::size_t>(k)]; }}};
            }};
}

StageSpec durationPredictor(const StageOptions& options) {
    const auto f32 = MLMultiArrayDataType::float32;
    // Parsed once when the stage is built. Token i uses entry i mod the table length.
    const auto table = parseList(options.durations);
    return {{{"d_en", feature("d_en", f32, {1, channels, any})},
             {"s", feature("s", f32, {1, 128})},
             {"text_mask", feature("text_mask", f32, {1, any})}},
            {{"d", {1, any, channels}}, {"duration_logits", {1, any, bins}}},
            [table](const Inputs& in, const Dims& dims) {
                const auto& dEn = in.at("d_en");
                const auto& s = in.at("s");
                // The token count comes from the shape of d_en, not from a token input.
                const std::int64_t n = dims.at("d_en")[2];
                return std::vector<Output>{
                    {"d", {1, n, channels},
                     [&dEn, &s, n](std::int64_t k) {
                         const auto token = k / channels;
                         const auto channel = k % channels;
                         // Element [token][channel] of d is d_en[channel][token] + s[channel].
                         return dEn[static_cast<std::size_t>(channel * n + token)] + s[static_cast<std::size_t>(channel)];
                     }},
                    {"duration_logits", {1, n, bins}, [table](std::int64_t k) {
                         const auto duration = table[static_cast<std::size_t>(k / bins) % table.size()];
                         // A token with duration 3 gets +30 in bins 0 to 2 and -30 in the rest, so
                         // an argmax-style read of the row lands at the duration.
                         return k % bins < duration ? 30.0 : -30.0;
                     }}};
            }};
}

StageSpec f0nSource() {
    const auto f32 = MLMultiArrayDataType::float32;
    return {{{"en", feature("en", f32, {1, channels, any})}, {"s", feature("s", f32, {1, 128})}},
            {{"F0_pred", {1, any}}, {"N_pred", {1, any}}, {"har_source", {1, 1, any}}},
            [](const Inputs& in, const Dims& dims) {
                const auto& en = in.at("en");
                const auto& s = in.at("s");
                // f is the frame count of `en`. F0 and N give two values per frame and har_source
                // gives 300, so 5 frames yield 10 and 1500 values.
                const std::int64_t f = dims.at("en")[2];
                const auto at = [&en, f](std::int64_t channel, std::int64_t frame) {
                    return en[static_cast<std::size_t>(channel * f + frame)];
                };
                return std::vector<Output>{
                    {"F0_pred", {1, 2 * f}, [at, &s](std::int64_t k) { return at(0, k / 2) + s[0]; }},
                    {"N_pred", {1, 2 * f}, [at](std::int64_t k) { return at(1, k / 2); }},
                    {"har_source", {1, 1, 300 * f}, [at](std::int64_t k) { return at(2, k / 300) + at(3, k / 300); }}};
            }};
}

StageSpec decoderPre(const StageOptions& options) {
    const auto f32 = MLMultiArrayDataType::float32;
    const std::int64_t xChannels = options.xPreChannels;
    return {{{"asr", feature("asr", f32, {1, channels, any})},
             {"f0_pred", feature("f0_pred", f32, {1, any})},
             {"n_pred", feature("n_pred", f32, {1, any})},
             {"ref", feature("ref", f32, {1, 128})}},
            {{"x_pre", {1, xChannels, any}}},
            [xChannels](const Inputs& in, const Dims& dims) {
                const auto& asr = in.at("asr");
                const auto& f0 = in.at("f0_pred");
                const auto& n = in.at("n_pred");
                const auto& ref = in.at("ref");
                const std::int64_t f = dims.at("asr")[2];
                // Width is 2f. Channel c reads asr channel c % 4 at half resolution, plus f0 and n
                // at full resolution, plus ref[c % 128].
                return std::vector<Output>{{"x_pre", {1, xChannels, 2 * f}, [&, f](std::int64_t k) {
                                                const auto c = k / (2 * f);
                                                const auto j = static_cast<std::size_t>(k % (2 * f));
                                                return asr[static_cast<std::size_t>((c % channels) * f) + j / 2] +
                                                       f0[j] + n[j] + ref[static_cast<std::size_t>(c % 128)];
                                            }}};
            }};
}

StageSpec decoderUpsample(const StageOptions& options) {
    const auto f32 = MLMultiArrayDataType::float32;
    const int samples = options.waveformSamples;
    return {{{"x_pre", feature("x_pre", f32, {1, 512, any})},
             {"ref", feature("ref", f32, {1, 128})},
             {"har_source", feature("har_source", f32, {1, 1, any})}},
            {{"waveform", {1, any}}},
            [samples](const Inputs& in, const Dims& dims) {
                const auto& x = in.at("x_pre");
                const auto& har = in.at("har_source");
                const auto& ref = in.at("ref");
                const std::int64_t width = dims.at("x_pre")[2];
                // A positive waveformSamples fixes the length; otherwise each x_pre column gives
                // 150 samples.
                const std::int64_t length = samples > 0 ? samples : 150 * width;
                return std::vector<Output>{{"waveform", {1, length}, [&, width](std::int64_t k) {
                                                // Clamped to the last column, so a fixed length
                                                // longer than 150 × width repeats the final frame.
                                                const auto frame = std::min(k / 150, width - 1);
                                                // The index k % 512 matches the 512 channels
                                                // declared for the x_pre input.
                                                return x[static_cast<std::size_t>((k % 512) * width + frame)] +
                                                       har[static_cast<std::size_t>(k) % har.size()] + ref[1];
                                            }}};
            }};
}

// The stage a bundle file plays.
std::string stageOf(const std::string& file) {
    // A file matching none of the prefixes plays decoder_upsample.
    if (file.starts_with("text_encoder")) return "text_encoder";
    if (file.starts_with("bert")) return "bert";
    if (file.starts_with("ref_encoder")) return "ref_encoder";
    if (file.starts_with("fused_diffusion_sampler")) return "fused_diffusion_sampler";
    if (file.starts_with("duration_predictor")) return "duration_predictor";
    if (file.starts_with("fused_f0n_har_source")) return "fused_f0n_har_source";
    if (file.starts_with("decoder_pre")) return "decoder_pre";
    return "decoder_upsample";
}

StageSpec specFor(const std::string& stage, const StageOptions& options) {
    if (stage == "text_encoder") return textEncoder();
    if (stage == "bert") return bert(options);
    if (stage == "ref_encoder") return refEncoder();
    if (stage == "fused_diffusion_sampler") return sampler();
    if (stage == "duration_predictor") return durationPredictor(options);
    if (stage == "fused_f0n_har_source") return f0nSource();
    if (stage == "decoder_pre") return decoderPre(options);
    return decoderUpsample(options);
}

StageOptions optionsFrom(const ScriptedParameters& parameters) {
    StageOptions options;
    // The text defaults come from a default StageOptions; the numeric defaults are written here.
    options.durations = parameters.text("durations", options.durations);
    options.outputType = parameters.text("outputType", options.outputType);
    options.fails = parameters.text("fails");
    options.omit = parameters.text("omit");
    options.bertOutputs = static_cast<int>(parameters.integer("bertOutputs", 2));
    options.wideDEn = parameters.integer("wideDEn", 0) != 0;
    options.waveformSamples = static_cast<int>(parameters.integer("waveformSamples", 0));
    options.xPreChannels = static_cast<int>(parameters.integer("xPreChannels", 512));
    options.pauses = parameters.text("pauses");
    options.grows = parameters.text("grows");
    return options;
}

class Stage : public ScriptedModel {
public:
    Stage(std::string stage, const StageOptions& options)
        : stage_(std::move(stage)), options_(options), spec_(specFor(stage_, options)) {
        description_.inputDescriptionsByName = spec_.inputs;
        for (const auto& [name, dims] : spec_.outputs) {
            auto description = feature(name, typeNamed(options_.outputType), dims);
            // Marking the omitted output optional lets it go missing from the prediction.
            description.isOptional = name == options_.omit;
            description_.outputDescriptionsByName.emplace(name, std::move(description));
        }
    }

    void predict(const MLFeatureProvider& inputs, MLState*, MLPredictionOutputs& outputs) const override {
        // A paused stage blocks before its failure check, so a stage both paused and failing
        // throws only after the gate opens.
        if (options_.pauses == stage_) pause();
        // Throwing before recording keeps lastInputs at the previous run, and the failing call is
        // not added to stagesRun.
        if (options_.fails == stage_) throw std::runtime_error("scripted " + stage_ + " failure");
        Inputs in;
        Dims dims;
        for (const auto& name : inputs.featureNames()) {
            const MLMultiArray& array = *inputs.featureValue(name)->multiArrayValue();
            in[name] = values(array);
            dims[name] = array.shape();
        }
        {
            std::lock_guard lock(shared().mutex);
            // Each call overwrites the stage's last inputs and shapes; only the run order keeps
            // every call.
            shared().inputs[stage_] = in;
            shared().shapes[stage_] = dims;
            shared().stages.push_back(stage_);
        }
        for (const Output& output : spec_.body(in, dims)) {
            if (output.name == options_.omit || !spec_.outputs.contains(output.name)) continue;
            const bool grown = output.name == options_.grows;
            MLShape shape = output.shape;
            if (grown) {
                const bool tokenMajor = output.name == "bert_dur" || output.name == "d" || output.name == "duration_logits";
                // A grown output gets one extra entry on its token axis, which is axis 1 for
                // token-major outputs and the last axis otherwise, and is filled entirely with
                // zeros. For example, bert_dur [1, t, 4] becomes [1, t + 1, 4] and d_en [1, 4, t]
                // becomes [1, 4, t + 1].
                ++shape[tokenMajor ? 1 : shape.size() - 1];
            }
            MLMultiArray& array = outputs.array(output.name, shape);
            for (std::int64_t index = 0; index < array.count(); ++index) {
                array.setValue(index, grown ? 0.0 : output.value(index));
            }
        }
    }

private:
    std::string stage_;
    StageOptions options_;
    StageSpec spec_;
};

void registerStages() {
    static std::once_flag once;
    std::call_once(once, [] {
        ScriptedModelRegistry::add("StyleTTS2ScriptedStage", [](const ScriptedParameters& parameters) {
            {
                std::lock_guard lock(shared().mutex);
                // The load is counted per file before the stage is built.
                ++shared().loads[parameters.text("file")];
            }
            return std::make_unique<Stage>(parameters.text("stage"), optionsFrom(parameters));
        });
    });
}

void addFolder(HubRepository& repository, const std::filesystem::path& folder, const std::string& prefix) {
    // Each regular file is added under the prefix plus its path relative to the folder, written
    // with forward slashes.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream stream(entry.path(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
        repository.file(prefix + std::filesystem::relative(entry.path(), folder).generic_string(), std::move(bytes));
    }
}

}  // namespace

std::vector<std::string> defaultFiles() {
    // The eight base stage files in pipeline order; allFiles adds the length variants.
    return {std::string(Names::textEncoderFile),      std::string(Names::bertFile),
            std::string(Names::refEncoderFile),       std::string(Names::fusedDiffusionSamplerFile),
            std::string(Names::durationPredictorFile), std::string(Names::fusedF0nHarSourceFile),
            std::string(Names::decoderPreFile),       std::string(Names::decoderUpsampleFile)};
}

std::vector<std::string> allFiles() {
    auto files = defaultFiles();
    for (const auto& file : {Names::bertT64File, Names::fusedDiffusionSamplerT64File, Names::bertT128File,
                             Names::fusedDiffusionSamplerT128File, Names::bertT256File,
                             Names::fusedDiffusionSamplerT256File}) {
        files.emplace_back(file);
    }
    return files;
}

ScriptedFunction stageFunction(const std::string& file, const StageOptions& options) {
    // Registering here means any bundle built from this function can be loaded.
    registerStages();
    return {"StyleTTS2ScriptedStage",
            ScriptedParameters({{"file", file},
                                {"stage", stageOf(file)},
                                {"durations", options.durations},
                                {"outputType", options.outputType},
                                {"fails", options.fails},
                                {"omit", options.omit},
                                {"bertOutputs", std::to_string(options.bertOutputs)},
                                {"wideDEn", options.wideDEn ? "1" : "0"},
                                {"waveformSamples", std::to_string(options.waveformSamples)},
                                {"xPreChannels", std::to_string(options.xPreChannels)},
                                {"pauses", options.pauses},
                                {"grows", options.grows}})};
}

void writeModels(const std::filesystem::path& folder, const StageOptions& options,
                 const std::vector<std::string>& files) {
    // Each file becomes its own bundle directly under the folder.
    for (const auto& file : files) writeScriptedBundle(folder / file, stageFunction(file, options));
}

HubRepository repository(const StageOptions& options) {
    HubRepository repo(repoName);
    // Every file, variants included, goes under subFolder, each with the same options.
    for (const auto& file : allFiles()) repo.bundle(subFolder + "/" + file, stageFunction(file, options));
    return repo;
}

std::string g2pVocabulary() {
    nlohmann::json graphemes = nlohmann::json::object();
    // Ids 0 to 3 are the special phonemes. Lowercase letters take ids 4 to 29 and uppercase 30 to
    // 55, and both cases map back to the lowercase phoneme, so 'C' is id 32 and reads as "c".
    nlohmann::json phonemes = {{"0", "PAD"}, {"1", "BOS"}, {"2", "EOS"}, {"3", "UNK"}};
    for (int letter = 0; letter < 26; ++letter) {
        const std::string lower(1, static_cast<char>('a' + letter));
        const std::string upper(1, static_cast<char>('A' + letter));
        graphemes[lower] = 4 + letter;
        graphemes[upper] = 30 + letter;
        phonemes[std::to_string(4 + letter)] = lower;
        phonemes[std::to_string(30 + letter)] = lower;
    }
    return nlohmann::json{{"grapheme_to_id", graphemes}, {"id_to_phoneme", phonemes}}.dump();
}

HubRepository kokoroRepository(const std::string& lexiconJson) {
    HubRepository repo(kokoroRepoName);
    const TemporaryFolder staging;
    // The echo G2P bundles are written to a staging folder, and addFolder copies their bytes into
    // the repository.
    writeG2PScriptedBundles(staging.path(), {.echo = true});
    addFolder(repo, staging.path(), "");
    repo.file("g2p_vocab.json", g2pVocabulary());
    repo.file("us_lexicon_cache.json", lexiconJson);
    return repo;
}

int loadCount(const std::string& file) {
    std::lock_guard lock(shared().mutex);
    // A file never loaded reads as 0, and operator[] adds it to the map.
    return shared().loads[file];
}

std::map<std::string, std::vector<double>> lastInputs(const std::string& stage) {
    std::lock_guard lock(shared().mutex);
    // A stage that never ran gives an empty map.
    return shared().inputs[stage];
}

std::map<std::string, std::vector<std::int64_t>> lastInputShapes(const std::string& stage) {
    std::lock_guard lock(shared().mutex);
    return shared().shapes[stage];
}

std::vector<std::string> stagesRun() {
    std::lock_guard lock(shared().mutex);
    return shared().stages;
}

// Nothing waits for the gate to close, so no notify is needed.
void closeGate() {
    std::lock_guard lock(gate().mutex);
    gate().closed = true;
}

void openGate() {
    std::lock_guard lock(gate().mutex);
    gate().closed = false;
    // Wakes every paused stage. Each one clears `waiting` only as it resumes.
    gate().changed.notify_all();
}

bool waitUntilPaused() {
    std::unique_lock lock(gate().mutex);
    // True at once if a stage is already paused; false after 30 seconds with none.
    return gate().changed.wait_for(lock, std::chrono::seconds(30), [] { return gate().waiting; });
}

// Load counts and the gate stay as they are.
void reset() {
    std::lock_guard lock(shared().mutex);
    shared().inputs.clear();
    shared().shapes.clear();
    shared().stages.clear();
}

}  // namespace testsupport::styletts2
