// Log-mel throughput on one thread. The "x_realtime" counter is seconds of
// 16 kHz audio processed per second of wall time.

#include "engine/Shared/AudioMelSpectrogram.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

constexpr double seconds = 10.0;

std::vector<float> speechLikeAudio() {
    std::mt19937 rng(1);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    std::vector<float> audio(static_cast<std::size_t>(16000 * seconds));
    for (std::size_t i = 0; i < audio.size(); ++i) {
        audio[i] = 0.3f * std::sin(0.0863f * static_cast<float>(i)) + noise(rng);
    }
    return audio;
}

void reportRealTime(benchmark::State& state) {
    state.counters["x_realtime"] =
        benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_LogMelFrameMajor(benchmark::State& state) {
    const auto audio = speechLikeAudio();
    tessaro::AudioMelSpectrogram extractor;
    for (auto _ : state) benchmark::DoNotOptimize(extractor.computeFlatTransposed(audio));
    reportRealTime(state);
}
BENCHMARK(BM_LogMelFrameMajor)->Unit(benchmark::kMillisecond);

void BM_LogMelMelMajor(benchmark::State& state) {
    const auto audio = speechLikeAudio();
    tessaro::AudioMelSpectrogram extractor;
    for (auto _ : state) benchmark::DoNotOptimize(extractor.computeFlat(audio));
    reportRealTime(state);
}
BENCHMARK(BM_LogMelMelMajor)->Unit(benchmark::kMillisecond);

}  // namespace
