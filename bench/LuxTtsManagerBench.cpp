// The LuxTTS manager's own work in continuation synthesis.
//
// BM_LuxTtsContinuation/1000 and /10000: a phoneme text of that many tokens
// (a space every sixth) with a 2 s prompt and a 40-token transcript, against a
// scripted pass that answers at once with a ready-made 3 s span. The pass's
// own time is subtracted, leaving the prompt load, pause analysis, stitching
// and next prompts. Targets: speedup (the audio's duration over that work) at
// least 50; beyond_samples_MiB (the heap's peak less the returned samples)
// within 16 MiB of each other in the two runs.
//
// BM_LuxTtsSpeechRuns: LuxTtsContinuation::speechRuns over 60 s at 48 kHz,
// and in the same run a plain loop forming the mean of squares of each
// 480-sample window of the same samples. Target: ratio at most 1.5.

#include "engine/Shared/AudioWAV.hpp"
#include "engine/TTS/LuxTTS/LuxTtsContinuation.hpp"
#include "engine/TTS/LuxTTS/LuxTtsManager.hpp"
#include "tests/support/HeapPeak.hpp"
#include "tests/support/LuxTtsScriptedModels.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <numbers>

namespace {

using namespace tessaro;
namespace lux = testsupport::luxtts;

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::filesystem::path writePrompt(const std::filesystem::path& folder) {
    std::vector<float> samples(48000);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double time = static_cast<double>(i) / 24000.0;
        samples[i] = static_cast<float>(0.2 * std::sin(2.0 * std::numbers::pi * 180.0 * time));
    }
    const auto bytes = AudioWAV::data(samples, 24000.0, false);
    const auto path = folder / "prompt.wav";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

void BM_LuxTtsContinuation(benchmark::State& state) {
    const testsupport::TemporaryFolder root;
    lux::writeRepository(root / "luxtts", {"gpu"});
    const auto prompt = writePrompt(root.path());
    // 3 s of speech with short breaths, no pause the text does not allow.
    const std::vector<float> span =
        lux::joined({lux::gap(5), lux::tone(140), lux::gap(4), lux::tone(146), lux::gap(5)});
    double passSeconds = 0;
    const lux::ScriptedPass pass(
        [&](const lux::PassCall&, std::size_t) {
            const auto start = std::chrono::steady_clock::now();
            auto result = lux::passResult(span, 282);
            passSeconds += secondsSince(start);
            return result;
        },
        false);
    LuxTtsManager manager(root.path(), "gpu", std::nullopt, pass.factory());
    manager.initialize();

    std::vector<std::int64_t> text;
    for (std::int64_t i = 0; i < state.range(0); ++i) text.push_back(i % 6 == 5 ? 1 : 2 + i % 26);
    const std::vector<std::int64_t> transcript(40, 5);

    double totalSeconds = 0;
    double audioSeconds = 0;
    std::int64_t beyond = 0;
    for (auto _ : state) {
        passSeconds = 0;
        const testsupport::HeapPeak peak;
        const auto start = std::chrono::steady_clock::now();
        const auto result = manager.synthesize(text, prompt, transcript);
        totalSeconds += secondsSince(start) - passSeconds;
        audioSeconds += static_cast<double>(result.samples.size()) / 48000.0;
        beyond = std::max(beyond, peak.bytes() - static_cast<std::int64_t>(result.samples.size() * sizeof(float)));
    }
    state.counters["work_ms"] = totalSeconds / static_cast<double>(state.iterations()) * 1e3;
    state.counters["audio_s"] = audioSeconds / static_cast<double>(state.iterations());
    state.counters["speedup"] = audioSeconds / totalSeconds;
    state.counters["beyond_samples_MiB"] = static_cast<double>(beyond) / (1024.0 * 1024.0);
}
BENCHMARK(BM_LuxTtsContinuation)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LuxTtsSpeechRuns(benchmark::State& state) {
    std::vector<float> samples;
    while (samples.size() < 60 * 48000) {
        const auto piece = lux::joined({lux::tone(150), lux::gap(12), lux::click(), lux::gap(9)});
        samples.insert(samples.end(), piece.begin(), piece.end());
    }
    samples.resize(60 * 48000);
    std::vector<float> means(samples.size() / 480);
    double runsSeconds = 0;
    double loopSeconds = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(LuxTtsContinuation::speechRuns(samples, 48000));
        runsSeconds += secondsSince(start);
        start = std::chrono::steady_clock::now();
        for (std::size_t w = 0; w < means.size(); ++w) {
            const float* window = samples.data() + w * 480;
            float sum = 0.0f;
            for (std::size_t i = 0; i < 480; ++i) sum += window[i] * window[i];
            means[w] = sum / 480.0f;
        }
        benchmark::DoNotOptimize(means.data());
        benchmark::ClobberMemory();
        loopSeconds += secondsSince(start);
    }
    const auto runs = static_cast<double>(state.iterations());
    state.counters["speech_runs_ms"] = runsSeconds / runs * 1e3;
    state.counters["plain_loop_ms"] = loopSeconds / runs * 1e3;
    state.counters["ratio"] = runsSeconds / loopSeconds;
}
BENCHMARK(BM_LuxTtsSpeechRuns)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
