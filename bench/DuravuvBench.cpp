// The Duravuv synthesizer's own work at 4000 frames (100 s of audio) with
// scripted models that answer at once, the seeded noise beside a plain loop of
// the same libm calls, and the manager's heap peak beyond the returned samples
// for 1 and 10 minutes of text.
#include "engine/TTS/Duravuv/DuravuvManager.hpp"
#include "engine/TTS/Duravuv/Pipeline/DuravuvNoise.hpp"
#include "engine/TTS/Duravuv/Pipeline/DuravuvSynthesizer.hpp"
#include "platform/ml/ScriptedModel.hpp"
#include "tests/support/G2PScriptedModels.hpp"
#include "tests/support/HeapPeak.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

using namespace platform::ml;

namespace {

namespace fs = std::filesystem;

// Each token lasts 8 frames, so 500 tokens give 4000 frames. Each frame is 600 samples at 24
// samples per millisecond, so the audio runs 500 × 8 × 600 / 24 = 100,000 ms.
constexpr std::int64_t tokens = 500;
constexpr float framesPerToken = 8;  // 4000 frames
constexpr double audioMs = tokens * framesPerToken * 600 / 24.0;

// Builds a multi-array description with `rank` axes. Each axis starts at 1 and has a size range
// from 1 with no upper bound given, so the scripted models take inputs of any length on every
// axis.
MLFeatureDescription flexible(const std::string& name, MLMultiArrayDataType type, std::size_t rank) {
    MLFeatureDescription description = multiArrayFeature(name, type, {});
    for (std::size_t axis = 0; axis < rank; ++axis) {
        description.multiArrayConstraint->shape.push_back(1);
        description.multiArrayConstraint->sizeRanges.push_back({1, std::nullopt});
    }
    return description;
}

// The text model: durations of 8 frames, zero features.
class InstantText : public ScriptedModel {
public:
    InstantText() {
        description_.inputDescriptionsByName.emplace("input_ids", flexible("input_ids", MLMultiArrayDataType::int32, 2));
        for (const char* name : {"duration", "d", "asr_tok"}) {
            description_.outputDescriptionsByName.emplace(name, flexible(name, MLMultiArrayDataType::float32, 3));
        }
    }
    // The count of input_ids is its element count; with a {1, tokens} input that equals the token
    // count. Each token gets 8 frames. "d" and "asr_tok" are only shaped by outputs.array and are
    // not written here.
    void predict(const MLFeatureProvider& inputs, MLState*, MLPredictionOutputs& outputs) const override {
        const std::int64_t count = inputs.featureValue("input_ids")->multiArrayValue()->count();
        auto durations = outputs.array("duration", {1, 1, count}).storage<float>();
        std::fill(durations.begin(), durations.end(), framesPerToken);
        outputs.array("d", {1, 224, count});
        outputs.array("asr_tok", {1, 512, count});
    }
};

// The acoustic model: zero audio of the noise's length.
class InstantAcoustic : public ScriptedModel {
public:
    InstantAcoustic() {
        for (const char* name : {"en", "asr", "noise"}) {
            description_.inputDescriptionsByName.emplace(name, flexible(name, MLMultiArrayDataType::float32, 3));
        }
        description_.outputDescriptionsByName.emplace("audio", flexible("audio", MLMultiArrayDataType::float32, 2));
    }
    // The output gets one audio value per element of the noise input. In barePredictionsMs that is
    // 4000 × 600 = 2,400,000 values.
    void predict(const MLFeatureProvider& inputs, MLState*, MLPredictionOutputs& outputs) const override {
        outputs.array("audio", {1, inputs.featureValue("noise")->multiArrayValue()->count()});
    }
};

// The static lambda runs once per process. It first removes whatever an earlier run left in the
// folder, so every later file (models, cache) starts fresh.
fs::path benchFolder() {
    static const fs::path folder = [] {
        const auto path = fs::temp_directory_path() / "duravuv-bench";
        fs::remove_all(path);
        fs::create_directories(path);
        return path;
    }();
    return folder;
}

// Writes both bundles and the vocabulary into the variant's repository folder.
fs::path writeRepository() {
    // Runs once. The registry names given to writeScriptedBundle tie each bundle to InstantText or
    // InstantAcoustic when it is loaded. The vocabulary covers the ids used here, 10 among them.
    // The root is returned, not the int8 folder; models() appends the variant path itself.
    static const fs::path models = [] {
        ScriptedModelRegistry::add("DuravuvBenchText", [](const ScriptedParameters&) { return std::make_unique<InstantText>(); });
        ScriptedModelRegistry::add("DuravuvBenchAcoustic",
                                   [](const ScriptedParameters&) { return std::make_unique<InstantAcoustic>(); });
        const auto root = benchFolder() / "models";
        const auto repository = root / "duravuv-8m-coreml/int8";
        fs::create_directories(repository);
        writeScriptedBundle(repository / "DuravuvText.mlmodelc", {"DuravuvBenchText", {}});
        writeScriptedBundle(repository / "DuravuvAcoustic.mlmodelc", {"DuravuvBenchAcoustic", {}});
        std::ofstream(repository / "vocab.json") << R"({" ": 1, ".": 2, "h": 10, "ə": 11, "l": 12, "o": 13})";
        return root;
    }();
    return models;
}

struct Models {
    std::shared_ptr<MLModel> text;
    std::shared_ptr<MLModel> acoustic;
};

const Models& models() {
    // Calling writeRepository inside the initializer makes sure the registry entries and bundles
    // exist before either bundle is loaded.
    static const Models loaded = [] {
        const auto repository = writeRepository() / "duravuv-8m-coreml/int8";
        return Models{MLModel::load(repository / "DuravuvText.mlmodelc"),
                      MLModel::load(repository / "DuravuvAcoustic.mlmodelc")};
    }();
    return loaded;
}

double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The two predictions alone, on inputs of the synthesizer's shapes.
double barePredictionsMs() {
    // These are statics, so they are allocated on the first call before `start` is taken, and only
    // the two predictions are timed. The shapes are those the synthesizer passes for 4000 frames:
    // 224 and 512 features per frame, and 600 noise values per frame.
    static const auto ids = MLMultiArray::make({1, tokens}, MLMultiArrayDataType::int32);
    static const std::int64_t frames = tokens * static_cast<std::int64_t>(framesPerToken);
    static const auto en = MLMultiArray::make({1, 224, frames}, MLMultiArrayDataType::float32);
    static const auto asr = MLMultiArray::make({1, 512, frames}, MLMultiArrayDataType::float32);
    static const auto noise = MLMultiArray::make({1, 1, frames * 600}, MLMultiArrayDataType::float32);
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(models().text->prediction(MLDictionaryFeatureProvider(multiArrayFeatures({{"input_ids", ids}}))));
    benchmark::DoNotOptimize(models().acoustic->prediction(
        MLDictionaryFeatureProvider(multiArrayFeatures({{"en", en}, {"asr", asr}, {"noise", noise}}))));
    return millisecondsSince(start);
}

// All 500 ids are 10. Own work is the wall time of synthesize minus a fresh timing of the bare
// predictions taken right after it, summed over rounds. For example, 300 ms of own work per run
// gives 300 / 100,000 = 0.003.
void BM_SynthesizerOwnWork(benchmark::State& state) {
    const std::vector<std::int32_t> ids(tokens, 10);
    double ownMs = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto samples = tessaro::DuravuvSynthesizer::synthesize(ids, 1.0f, 7, *models().text, *models().acoustic);
        const double wallMs = millisecondsSince(start);
        benchmark::DoNotOptimize(samples.data());
        ownMs += wallMs - barePredictionsMs();
    }
    const double perRun = ownMs / static_cast<double>(state.iterations());
    state.counters["own_ms"] = perRun;
    state.counters["own_share_of_audio"] = perRun / audioMs;  // target: at most 0.003
}
BENCHMARK(BM_SynthesizerOwnWork)->MinWarmUpTime(1.0)->MinTime(3.0)->Unit(benchmark::kMillisecond);

// 4000 frames × 600 samples per frame, the same length as the noise input in barePredictionsMs.
constexpr std::size_t noiseValues = 2'400'000;

// The same libm calls as the noise on arguments drawn alike but ahead of time
// (libm's branches see equally random arguments).
struct PlainArguments {
    std::vector<float> u1;
    std::vector<float> u2;
    // Draws integers from 1 to 2^24 and scales them by 2^-24. This gives floats in (0, 1], so logf
    // never sees zero; an argument of 1 gives radius 0. Each vector holds 1,200,000 values, one
    // per output pair.
    PlainArguments() {
        std::mt19937 random(7);
        std::uniform_int_distribution<std::uint32_t> draw(1, 1u << 24);
        for (std::size_t pair = 0; pair < noiseValues / 2; ++pair) {
            u1.push_back(static_cast<float>(draw(random)) * 0x1.0p-24f);
            u2.push_back(static_cast<float>(draw(random)) * 0x1.0p-24f);
        }
    }
};

// Kept out of line so the loop stays a call of its own inside the timed region. Each pair of
// arguments yields a cosine and a sine value, which is why k steps by 2. `out` must have an even
// size of at most twice the argument count.
__attribute__((noinline)) void plainMathLoop(const PlainArguments& arguments, std::vector<float>& out) {
    constexpr float twoPi = 6.2831850f;
    for (std::size_t k = 0; k < out.size(); k += 2) {
        const float radius = sqrtf(-2.0f * logf(arguments.u1[k / 2]));
        const float theta = arguments.u2[k / 2] * twoPi;
        out[k] = radius * cosf(theta);
        out[k + 1] = radius * sinf(theta);
    }
}

// Both sides overwrite the same vector. ClobberMemory after each one keeps its stores from being
// dropped. The noise object is built with seed 7 inside the timed span, so its construction
// counts. The ratio is taken from the sums over all rounds.
void BM_NoiseBesidePlainMath(benchmark::State& state) {
    std::vector<float> values(noiseValues);
    const PlainArguments arguments;
    double noiseMs = 0;
    double plainMs = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        tessaro::DuravuvNoise(7).fill(values);
        benchmark::ClobberMemory();
        noiseMs += millisecondsSince(start);
        start = std::chrono::steady_clock::now();
        plainMathLoop(arguments, values);
        benchmark::ClobberMemory();
        plainMs += millisecondsSince(start);
    }
    state.counters["noise_ms"] = noiseMs / static_cast<double>(state.iterations());
    state.counters["plain_ms"] = plainMs / static_cast<double>(state.iterations());
    state.counters["noise_over_plain"] = noiseMs / plainMs;  // target: at most 1.5
}
BENCHMARK(BM_NoiseBesidePlainMath)->MinTime(2.0)->Unit(benchmark::kMillisecond);

// About `minutes` of audio: each sentence is 24 ids of 8 frames (4.8 s).
std::string text(int minutes) {
    std::string sentences;
    for (int sentence = 0; sentence < minutes * 60 * 10 / 48; ++sentence) sentences += "Hello hello hello hello.\n";
    return sentences;
}

// Built once. XDG_CACHE_HOME is set before the front-end folder is derived and filled. The lexicon
// maps "hello" to the same four symbols that vocab.json maps to ids 10 to 13. initialize runs
// before any synthesize call.
tessaro::DuravuvManager& manager() {
    static tessaro::DuravuvManager* shared = [] {
        const auto cache = benchFolder() / "cache";
        ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
        const auto frontEnd = testsupport::g2pModelFolder(cache);
        testsupport::writeG2PScriptedBundles(frontEnd);
        std::ofstream(frontEnd / "g2p_vocab.json") << R"({"grapheme_to_id": {"a": 4}, "id_to_phoneme": {"4": "ə"}})";
        std::ofstream(frontEnd / "us_lexicon_cache.json")
            << R"({"lower": {"hello": ["h", "ə", "l", "o"]}, "caseSensitive": {"A": ["ə"]}})";
        auto* created = new tessaro::DuravuvManager(tessaro::DuravuvVariant::int8, writeRepository(),
                                                    MLComputeUnits::cpuOnly);
        created->initialize();
        return created;
    }();
    return *shared;
}

// The short warm-up synthesis outside the loop keeps one-time loading out of the measured peak.
// Each round measures the heap peak during one synthesis and subtracts the bytes of the returned
// samples. audio_s divides the sample count by 24,000 per second. The label records whether
// HeapPeak's hooks were measuring.
void BM_ManagerHeapBeyondSamples(benchmark::State& state) {
    const std::string input = text(static_cast<int>(state.range(0)));
    manager().synthesize("Hello.", 1.0f, 1);
    for (auto _ : state) {
        testsupport::HeapPeak peak;
        const auto samples = manager().synthesize(input, 1.0f, 1);
        const double beyond = static_cast<double>(peak.bytes()) - static_cast<double>(samples.size() * sizeof(float));
        state.counters["audio_s"] = static_cast<double>(samples.size()) / 24000.0;
        state.counters["beyond_samples_MiB"] = beyond / (1024.0 * 1024.0);  // target: equal within 10% for 1 and 10
    }
    state.SetLabel(testsupport::HeapPeak::measuring() ? "heap hooks on" : "heap hooks missing");
}
BENCHMARK(BM_ManagerHeapBeyondSamples)->Arg(1)->Arg(10)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
