// One hour of audio (14,063 chunks of 4096 samples) through the Silero
// detector with the scripted model. Each round runs the manager and the bare
// predictions on inputs of the same shapes and values (the hour's chunks with
// their context), in alternating order, on the process's CPU clock; the
// manager's own work is the median of the rounds' differences. Targets, as
// shares of the audio time: scoring and streaming overhead at most 0.02 %
// (51 µs per 256 ms chunk); segmenting the hour's results at most 0.01 %.
// The detector's model program at its real size runs a minute of audio at the
// backend's default thread count and at one thread.

#include "bench/OverheadRounds.hpp"
#include "engine/VAD/VadManager.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/mil/Parallel.hpp"
#include "tests/engine/VAD/ScriptedSileroModel.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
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

// The model alone, once per chunk, on the chunk the manager hands it: 64
// samples of context, then the chunk's 4096.
void barePredictions(const platform::ml::MLModel& model, std::span<const float> audio) {
    const auto input = MLMultiArray::make({1, 4160}, MLMultiArrayDataType::float32);
    const platform::ml::MLDictionaryFeatureProvider inputs(platform::ml::multiArrayFeatures(
        {{"audio_input", input},
         {"hidden_state", MLMultiArray::make({1, 128}, MLMultiArrayDataType::float32)},
         {"cell_state", MLMultiArray::make({1, 128}, MLMultiArrayDataType::float32)}}));
    const auto window = input->storage<float>();
    for (std::size_t i = 0; i < chunks; ++i) {
        const auto chunk = audio.subspan(i * 4096, 4096);
        const auto context = i == 0 ? std::span<const float>() : audio.subspan(i * 4096 - 64, 64);
        std::fill(window.begin(), window.begin() + 64, 0.0f);
        std::copy(context.begin(), context.end(), window.begin());
        std::copy(chunk.begin(), chunk.end(), window.begin() + 64);
        benchmark::DoNotOptimize(model.prediction(inputs));
    }
}

void BM_ProcessAudioSamples(benchmark::State& state) {
    const auto model = loadModel();
    tessaro::VadManager manager(tessaro::VadConfig::defaultConfig(), model);
    const auto audio = hourOfAudio();
    bench::reportOverheadRounds(
        state, audioSeconds, 0.0002, [&] { benchmark::DoNotOptimize(manager.processAudioSamples(audio)); },
        [&] { barePredictions(*model, audio); });
}
BENCHMARK(BM_ProcessAudioSamples)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ProcessStreamingChunk(benchmark::State& state) {
    const auto model = loadModel();
    tessaro::VadManager manager(tessaro::VadConfig::defaultConfig(), model);
    const auto audio = hourOfAudio();
    const std::span<const float> all(audio);
    const tessaro::VadSegmentationConfig config;
    bench::reportOverheadRounds(
        state, audioSeconds, 0.0002,
        [&] {
            auto stream = manager.makeStreamState();
            for (std::size_t i = 0; i < chunks; ++i) {
                stream = manager.processStreamingChunk(all.subspan(i * 4096, 4096), stream, config, true, 2).state;
            }
        },
        [&] { barePredictions(*model, audio); });
}
BENCHMARK(BM_ProcessStreamingChunk)->Unit(benchmark::kMillisecond)->Iterations(5);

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

// The detector's layout at its real size with random weights (4160 samples in,
// convolutions and an LSTM of 128), written by scripts/export-test-bundles
// with PyTorch, through the manager over a minute of audio. Alternating rounds
// at the backend's default thread count and at one thread, on the wall clock.
// Target: over_one_thread <= 1: a model this small gains nothing from threads
// and must not pay for them. Counters: each side's multiple of real time.
void BM_ProgramModelThreads(benchmark::State& state) {
    const testsupport::TemporaryFolder folder;
    const std::string exporter = std::string(QUENLY_SOURCE_DIR) + "/scripts/export-test-bundles";
    const std::string command = exporter + " --bundle silero " + folder.path().string() + " --variant fp32 >/dev/null 2>&1";
    std::shared_ptr<platform::ml::MLModel> model;
    try {
        if (std::system(command.c_str()) != 0) throw std::runtime_error("the exporter failed");
        model = platform::ml::MLModel::load(folder / "silero_fp32.mlmodelc");
    } catch (const std::exception& error) {
        state.SkipWithError(("PyTorch (python3-torch, scripts/install-deps --exporter) writes the model program: " +
                             std::string(error.what())).c_str());
        return;
    }
    tessaro::VadManager manager(tessaro::VadConfig::defaultConfig(), model);
    const auto hour = hourOfAudio();
    const std::span<const float> minute(hour.data(), 60 * 16000);
    const std::size_t threads = platform::ml::mil::defaultThreadCount();
    std::vector<double> defaults, single, ratios;
    for (auto _ : state) {
        double elapsed[2] = {};
        for (int turn = 0; turn < 2; ++turn) {
            const bool useDefault = (turn == 0) == (ratios.size() % 2 == 0);
            platform::ml::mil::setThreadCount(useDefault ? threads : 1);
            const auto start = Clock::now();
            benchmark::DoNotOptimize(manager.processAudioSamples(minute));
            elapsed[useDefault ? 0 : 1] = seconds(start);
        }
        defaults.push_back(elapsed[0]);
        single.push_back(elapsed[1]);
        ratios.push_back(elapsed[0] / elapsed[1]);
    }
    platform::ml::mil::setThreadCount(threads);
    state.counters["threads"] = static_cast<double>(threads);
    state.counters["x_realtime_default"] = 60 / bench::medianOf(defaults);
    state.counters["x_realtime_one_thread"] = 60 / bench::medianOf(single);
    state.counters["over_one_thread"] = bench::medianOf(ratios);
    state.counters["over_one_thread_low"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["over_one_thread_high"] = *std::max_element(ratios.begin(), ratios.end());
}
BENCHMARK(BM_ProgramModelThreads)->Unit(benchmark::kMillisecond)->Iterations(7);

}  // namespace
