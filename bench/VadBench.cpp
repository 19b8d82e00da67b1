// One hour of audio (14,063 chunks of 4096 samples) through the Silero
// detector with the scripted model. The bare predictions on the same inputs
// are timed in the same run and subtracted, leaving the manager's own work.
// Targets, as shares of the audio time: scoring and streaming overhead at most
// 0.02 % (51 µs per 256 ms chunk); segmenting the hour's results at most 0.01 %.

#include "engine/VAD/VadManager.hpp"
#include "platform/ml/MLModel.hpp"
#include "tests/engine/VAD/ScriptedSileroModel.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

constexpr double audioSeconds = 3600;
constexpr std::size_t chunks = 14063;

std::shared_ptr<platform::ml::MLModel> loadModel() {
    vadtest::ScriptedSileroModel::registerOnce();
    const testsupport::TemporaryFolder folder;
    const auto bundle = folder / "silero.mlmodelc";
    platform::ml::writeScriptedBundle(bundle, vadtest::sileroFunction());
    return platform::ml::MLModel::load(bundle);
}

// Noise in 0…1; the scripted model answers each chunk's first sample.
std::vector<float> hourOfAudio() {
    std::vector<float> samples(chunks * tessaro::VadManager::chunkSize);
    std::uint32_t state = 12345;
    for (float& sample : samples) {
        state = state * 1664525u + 1013904223u;
        sample = static_cast<float>(state >> 8) / 16777216.0f;
    }
    return samples;
}

double seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The model alone, once per chunk, on inputs shaped like the manager's.
double barePredictions(const platform::ml::MLModel& model) {
    const platform::ml::MLDictionaryFeatureProvider inputs(platform::ml::multiArrayFeatures(
        {{"audio_input", MLMultiArray::make({1, 4160}, MLMultiArrayDataType::float32)},
         {"hidden_state", MLMultiArray::make({1, 128}, MLMultiArrayDataType::float32)},
         {"cell_state", MLMultiArray::make({1, 128}, MLMultiArrayDataType::float32)}}));
    const auto start = Clock::now();
    for (std::size_t i = 0; i < chunks; ++i) benchmark::DoNotOptimize(model.prediction(inputs));
    return seconds(start);
}

void report(benchmark::State& state, double total, double bare, double target) {
    const double overhead = std::max(0.0, total - bare);
    state.counters["overhead_us_per_chunk"] = overhead / chunks * 1e6;
    state.counters["overhead_share_pct"] = overhead / audioSeconds * 100;
    state.counters["target_met"] = overhead / audioSeconds <= target ? 1 : 0;
}

void BM_ProcessAudioSamples(benchmark::State& state) {
    const auto model = loadModel();
    tessaro::VadManager manager(tessaro::VadConfig::defaultConfig(), model);
    const auto audio = hourOfAudio();
    double total = 0, bare = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(manager.processAudioSamples(audio));
        total += seconds(start);
        bare += barePredictions(*model);
    }
    report(state, total / state.iterations(), bare / state.iterations(), 0.0002);
}
BENCHMARK(BM_ProcessAudioSamples)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ProcessStreamingChunk(benchmark::State& state) {
    const auto model = loadModel();
    tessaro::VadManager manager(tessaro::VadConfig::defaultConfig(), model);
    const auto audio = hourOfAudio();
    const std::span<const float> all(audio);
    const tessaro::VadSegmentationConfig config;
    double total = 0, bare = 0;
    for (auto _ : state) {
        auto stream = manager.makeStreamState();
        const auto start = Clock::now();
        for (std::size_t i = 0; i < chunks; ++i) {
            stream = manager.processStreamingChunk(all.subspan(i * 4096, 4096), stream, config, true, 2).state;
        }
        total += seconds(start);
        bare += barePredictions(*model);
    }
    report(state, total / state.iterations(), bare / state.iterations(), 0.0002);
}
BENCHMARK(BM_ProcessStreamingChunk)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SegmentSpeech(benchmark::State& state) {
    tessaro::VadManager manager(tessaro::VadConfig::defaultConfig(), loadModel());
    const auto audio = hourOfAudio();
    const auto results = manager.processAudioSamples(audio);
    const auto total = static_cast<std::int64_t>(audio.size());
    double elapsed = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(manager.segmentSpeech(results, total, {}));
        elapsed += seconds(start);
    }
    state.counters["share_pct"] = elapsed / state.iterations() / audioSeconds * 100;
    state.counters["target_met"] = elapsed / state.iterations() / audioSeconds <= 0.0001 ? 1 : 0;
}
BENCHMARK(BM_SegmentSpeech)->Unit(benchmark::kMillisecond);

}  // namespace
