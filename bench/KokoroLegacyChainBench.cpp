// The legacy Kokoro chain's own work (input arrays, copies and conversions
// between stages) on a 512-token chunk of 2000 frames (50 s of audio), with
// scripted stage models that answer at once. Each run's stage timings are the
// bare predictions; the rest of the run's wall time is the chain's own.
// Also: planar float32 <-> float16 conversion beside a memcpy of the float32 bytes.
#include "bench/AnonymousMemoryPeak.hpp"
#include "engine/TTS/DudevaRer/DudevaRerError.hpp"
#include "engine/TTS/DudevaRer/Pipeline/DudevaRerSynthesizer.hpp"
#include "platform/dsp/HalfPrecision.hpp"
#include "platform/ml/ScriptedModel.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <vector>

using namespace platform::ml;

namespace {

// Times the legacy Kokoro chain's work outside its stage predictions, and its memory peak, by
// running DudevaRerSynthesizer over stage models that answer at once. The wiring table gives each
// stage's inputs and outputs. BenchModels writes one scripted bundle per stage that names its
// entry in that table, and InstantStage answers with arrays of those output shapes. runChain feeds
// one fixed 512-token input through those shared models, and both chain benchmarks reuse it. A
// separate set of five-million-value buffers times memcpy beside the float16 conversions in both
// directions.
constexpr std::int64_t tokens = 512;
constexpr std::int64_t frames = 2000;
// 600 samples per frame at 24 samples per millisecond: 2000 × 600 / 24 = 50,000 ms, the 50 s that
// the chain's own time is divided by.
constexpr double audioMs = frames * 600 / 24.0;

struct Feature {
    std::string name;
    MLMultiArrayDataType type;
    MLShape shape;  // inputs: only the rank counts
};

// Gives each axis a default size of 1 and a range from 1 with no upper bound, so an input of rank
// n accepts whatever sizes the chain sends; {1, t, 768} and {1, 1, 1} would both become three open
// axes.
MLFeatureDescription flexible(const Feature& feature) {
    MLFeatureDescription description = multiArrayFeature(feature.name, feature.type, {});
    for (std::size_t axis = 0; axis < feature.shape.size(); ++axis) {
        description.multiArrayConstraint->shape.push_back(1);
        description.multiArrayConstraint->sizeRanges.push_back({1, std::nullopt});
    }
    return description;
}

// Declares the stage's features and answers with zero-filled outputs (the
// durations excepted), as fast as the runtime lets a model answer.
class InstantStage : public ScriptedModel {
public:
    InstantStage(const std::vector<Feature>& inputs, std::vector<Feature> outputs) : outputs_(std::move(outputs)) {
        for (const Feature& input : inputs) description_.inputDescriptionsByName.emplace(input.name, flexible(input));
        for (const Feature& output : outputs_) {
            description_.outputDescriptionsByName.emplace(output.name,
                                                          multiArrayFeature(output.name, output.type, output.shape));
        }
    }

    void predict(const MLFeatureProvider&, MLState*, MLPredictionOutputs& outputs) const override {
        for (const Feature& output : outputs_) {
            // Every output is allocated at its declared shape, and only "duration" is then written
            // into, as half-precision counts.
            MLMultiArray& array = outputs.array(output.name, output.shape);
            if (output.name != "duration") continue;
            // 464 tokens of 4 frames and 48 of 3: 2000 frames.
            auto durations = array.storage<_Float16>();
            // 464 × 4 + 48 × 3 = 1856 + 144 = 2000, so the durations add up to frames, the e that
            // the later stages' output shapes are built from.
            for (std::int64_t token = 0; token < tokens; ++token) durations[static_cast<std::size_t>(token)] = token < 464 ? 4 : 3;
        }
    }

private:
    std::vector<Feature> outputs_;
};

constexpr auto f16 = MLMultiArrayDataType::float16;
constexpr auto f32 = MLMultiArrayDataType::float32;
constexpr auto i32 = MLMultiArrayDataType::int32;

// Keys are the stages' raw names, and each pair is (inputs, outputs). Output sizes scale with t
// tokens and e frames; for example, x_source_0 holds 22 × 60 × 2000 = 2,640,000 halves.
std::map<std::string, std::pair<std::vector<Feature>, std::vector<Feature>>> wiring() {
    const std::int64_t t = tokens, e = frames;
    return {
        {"albert", {{{"input_ids", i32, {1, 1}}, {"attention_mask", i32, {1, 1}}}, {{"bert_dur", f16, {1, t, 768}}}}},
        {"postAlbert",
         {{{"bert_dur", f16, {1, 1, 1}}, {"input_ids", i32, {1, 1}}, {"style_s", f16, {1, 1}}, {"speed", f16, {1}},
           {"attention_mask", i32, {1, 1}}},
          {{"duration", f16, {1, t}}, {"d", f16, {1, t, 640}}, {"t_en", f16, {1, 512, t}}}}},
        {"alignment",
         {{{"pred_dur", i32, {1, 1}}, {"d", f16, {1, 1, 1}}, {"t_en", f16, {1, 1, 1}}},
          {{"en", f16, {1, 640, e}}, {"asr", f16, {1, 512, e}}}}},
        {"prosody", {{{"en", f16, {1, 1, 1}}, {"style_s", f16, {1, 1}}}, {{"F0", f16, {1, 2 * e}}, {"N", f16, {1, 2 * e}}}}},
        {"noise",
         {{{"F0_curve", f32, {1, 1}}, {"style_timbre", f32, {1, 1}}},
          {{"x_source_0", f16, {1, 22, 60 * e}}, {"x_source_1", f16, {1, 22, 60 * e}}}}},
        {"vocoder",
         {{{"asr", f16, {1, 1, 1}}, {"F0_curve", f16, {1, 1}}, {"N_pred", f16, {1, 1}}, {"x_source_0", f16, {1, 1, 1}},
           {"x_source_1", f16, {1, 1, 1}}, {"style_timbre", f16, {1, 1}}},
          {{"x_pre", f16, {1, 22, 60 * e}}}}},
        {"tail", {{{"x_pre", f32, {1, 1, 1}}}, {{"audio", f32, {1, 600 * e}}}}},
    };
}

class BenchModels : public tessaro::DudevaRerStageModels {
public:
    BenchModels() {
        const auto folder = std::filesystem::temp_directory_path() / "kokoro-legacy-chain-bench";
        std::filesystem::create_directories(folder);
        // Static so that the registered factory can reach it without a capture. Each factory call
        // looks up its stage with at, which throws std::out_of_range if a stage's raw value is not
        // a key here.
        static const auto table = wiring();
        ScriptedModelRegistry::add("KokoroBenchStage", [](const ScriptedParameters& parameters) {
            const auto& [inputs, outputs] = table.at(parameters.text("stage"));
            return std::make_unique<InstantStage>(inputs, outputs);
        });
        // One bundle per stage, each carrying its raw name as the "stage" parameter. Each is
        // loaded once and kept in models_ while the object lives.
        for (tessaro::DudevaRerStage stage : tessaro::allDudevaRerStages) {
            const auto bundle = folder / std::string(tessaro::bundleName(stage));
            writeScriptedBundle(bundle, {"KokoroBenchStage", {{"stage", std::string(tessaro::rawValue(stage))}}});
            models_[stage] = MLModel::load(bundle);
        }
    }

    std::shared_ptr<const MLModel> model(tessaro::DudevaRerStage stage) const override { return models_.at(stage); }

private:
    std::map<tessaro::DudevaRerStage, std::shared_ptr<const MLModel>> models_;
};

// A function-local static, so the bundles are written and loaded once, on first use, and every
// later run shares them.
const BenchModels& benchModels() {
    static const BenchModels models;
    return models;
}

// The 512 ids match tokens. The same 128-value style is passed for both style arguments, at speed
// 1.0.
tessaro::DudevaRerSynthesisResult runChain() {
    static const std::vector<std::int32_t> ids(tokens, 7);
    static const std::vector<float> style(128, 0.25f);
    return tessaro::DudevaRerSynthesizer::synthesize(ids, style, style, 1.0f, benchModels());
}

void BM_LegacyChainOwnWork(benchmark::State& state) {
    double ownMs = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto result = runChain();
        const double wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        // Subtracting the summed stage timings leaves only the chain's own arrays, copies and
        // conversions; the 0.005 target is 250 ms of the 50 s per run.
        ownMs += wallMs - result.timings.totalMs();
        benchmark::DoNotOptimize(result.samples.data());
    }
    const double perRun = ownMs / static_cast<double>(state.iterations());
    state.counters["own_ms"] = perRun;
    state.counters["own_share_of_audio"] = perRun / audioMs;  // target: at most 0.005
}
BENCHMARK(BM_LegacyChainOwnWork)->MinWarmUpTime(1.0)->MinTime(3.0)->Unit(benchmark::kMillisecond);

// One iteration takes a peak over a single chain, then a fresh peak over a hundred more, so the
// two counters come from the same process.
void BM_LegacyChainPeakMemory(benchmark::State& state) {
    for (auto _ : state) {
        bench::AnonymousMemoryPeak once;
        runChain();
        state.counters["peak_after_1_MiB"] = once.mebibytes();
        bench::AnonymousMemoryPeak hundred;
        for (int run = 0; run < 100; ++run) runChain();
        state.counters["peak_after_100_MiB"] = hundred.mebibytes();
    }
}
BENCHMARK(BM_LegacyChainPeakMemory)->Iterations(1)->Unit(benchmark::kSecond);

constexpr std::size_t values = 5'000'000;

// floats span −1000 to about 1929.7 (7918 × 0.37 − 1000), within float16 range. halves is filled
// at construction, so the half-to-float runs read converted values from their first iteration.
struct Buffers {
    std::vector<float> floats = std::vector<float>(values);
    std::vector<std::uint16_t> halves = std::vector<std::uint16_t>(values);
    std::vector<float> copy = std::vector<float>(values);
    Buffers() {
        for (std::size_t index = 0; index < values; ++index) floats[index] = static_cast<float>(index % 7919) * 0.37f - 1000.0f;
        platform::dsp::HalfPrecision::floatToHalfPortable(floats.data(), halves.data(), values);
    }
};

Buffers& buffers() {
    static Buffers shared;
    return shared;
}

void BM_MemcpyFloat32(benchmark::State& state) {
    auto& b = buffers();
    for (auto _ : state) {
        std::memcpy(b.copy.data(), b.floats.data(), values * sizeof(float));
        // copy is never read, and ClobberMemory keeps the memcpy from being dropped as dead.
        benchmark::ClobberMemory();
    }
    // Each iteration copies 5,000,000 × 4 = 20,000,000 bytes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * values * sizeof(float)));
}
BENCHMARK(BM_MemcpyFloat32)->Unit(benchmark::kMillisecond);

// Instantiated with both floatToHalf and floatToHalfPortable. The label records what hasF16c
// reports, so the two results can be read against the machine they ran on.
template <void (*Convert)(const float*, std::uint16_t*, std::size_t)>
void BM_FloatToHalf(benchmark::State& state) {
    auto& b = buffers();
    for (auto _ : state) {
        Convert(b.floats.data(), b.halves.data(), values);
        benchmark::ClobberMemory();
    }
    state.SetLabel(platform::dsp::HalfPrecision::hasF16c() ? "F16C present" : "no F16C");
}
BENCHMARK(BM_FloatToHalf<platform::dsp::HalfPrecision::floatToHalf>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloatToHalf<platform::dsp::HalfPrecision::floatToHalfPortable>)->Unit(benchmark::kMillisecond);

template <void (*Convert)(const std::uint16_t*, float*, std::size_t)>
void BM_HalfToFloat(benchmark::State& state) {
    auto& b = buffers();
    for (auto _ : state) {
        Convert(b.halves.data(), b.copy.data(), values);
        benchmark::ClobberMemory();
    }
    state.SetLabel(platform::dsp::HalfPrecision::hasF16c() ? "F16C present" : "no F16C");
}
BENCHMARK(BM_HalfToFloat<platform::dsp::HalfPrecision::halfToFloat>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HalfToFloat<platform::dsp::HalfPrecision::halfToFloatPortable>)->Unit(benchmark::kMillisecond);

}  // namespace
