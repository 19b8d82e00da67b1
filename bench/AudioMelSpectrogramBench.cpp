// Log-mel throughput on one thread: 10 minutes of 16 kHz audio as one call,
// against the same audio as 60 calls of 10 seconds, on one extractor each (as
// a recogniser makes them). Every iteration runs both, in alternating order,
// and each keeps its fastest pass, so other work on a busy machine does not
// decide the comparison. Counters: "x_realtime_10s" and "x_realtime_10min" are
// seconds of audio per second of the thread's CPU time (page faults included);
// "long_vs_short" is their ratio (1 when a long call costs no more per second
// of audio than short ones).

#include "engine/Shared/AudioMelSpectrogram.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <random>
#include <span>
#include <vector>

namespace {

constexpr std::size_t sampleRate = 16000;
constexpr std::size_t shortSeconds = 10;
constexpr std::size_t longSeconds = 600;

std::vector<float> speechLikeAudio(std::size_t seconds) {
    std::mt19937 rng(1);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    std::vector<float> audio(sampleRate * seconds);
    for (std::size_t i = 0; i < audio.size(); ++i) {
        audio[i] = 0.3f * std::sin(0.0863f * static_cast<float>(i)) + noise(rng);
    }
    return audio;
}

double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

template <class Compute>
void compareLongAndShortCalls(benchmark::State& state, Compute compute) {
    const auto audio = speechLikeAudio(longSeconds);
    tessaro::AudioMelSpectrogram longExtractor;
    tessaro::AudioMelSpectrogram shortExtractor;
    double longCpu = INFINITY;
    double shortCpu = INFINITY;
    const auto runLong = [&] {
        const double start = threadCpuSeconds();
        benchmark::DoNotOptimize(compute(longExtractor, std::span<const float>(audio)));
        longCpu = std::min(longCpu, threadCpuSeconds() - start);
    };
    const auto runShort = [&] {
        const double start = threadCpuSeconds();
        for (std::size_t offset = 0; offset < audio.size(); offset += sampleRate * shortSeconds) {
            benchmark::DoNotOptimize(
                compute(shortExtractor, std::span<const float>(audio).subspan(offset, sampleRate * shortSeconds)));
        }
        shortCpu = std::min(shortCpu, threadCpuSeconds() - start);
    };
    bool longFirst = true;
    for (auto _ : state) {
        if (longFirst) {
            runLong();
            runShort();
        } else {
            runShort();
            runLong();
        }
        longFirst = !longFirst;
    }
    const double audioSeconds = static_cast<double>(longSeconds);
    state.counters["x_realtime_10min"] = audioSeconds / longCpu;
    state.counters["x_realtime_10s"] = audioSeconds / shortCpu;
    state.counters["long_vs_short"] = shortCpu / longCpu;
}

void BM_LogMelFrameMajor(benchmark::State& state) {
    compareLongAndShortCalls(state, [](tessaro::AudioMelSpectrogram& extractor, std::span<const float> audio) {
        return extractor.computeFlatTransposed(audio);
    });
}
BENCHMARK(BM_LogMelFrameMajor)->Iterations(10)->Unit(benchmark::kMillisecond);

void BM_LogMelMelMajor(benchmark::State& state) {
    compareLongAndShortCalls(state, [](tessaro::AudioMelSpectrogram& extractor, std::span<const float> audio) {
        return extractor.computeFlat(audio);
    });
}
BENCHMARK(BM_LogMelMelMajor)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
