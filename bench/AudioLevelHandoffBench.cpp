// The level handler the dictation coordinator installs in the capture service, called on a
// producer thread while a consumer drains the ring, against the level computation of one
// 256-frame buffer (root mean square, decibels, mapping) that the capture service does before
// every call. The handler should cost at most a quarter of that.

#include "app/AudioLevelRing.hpp"
#include "app/DictationCoordinator.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t frames = 256;

float levelOf(const std::vector<float>& samples) {
    float sum = 0;
    for (const float sample : samples) sum += sample * sample;
    const float rms = std::sqrt(sum / static_cast<float>(samples.size()));
    const float decibels = 20.0f * std::log10(std::max(rms, 0.000001f));
    return std::clamp((decibels + 60.0f) / 60.0f, 0.0f, 1.0f);
}

void BM_LevelComputationOf256Frames(benchmark::State& state) {
    std::vector<float> samples(frames);
    for (std::size_t i = 0; i < frames; ++i) samples[i] = 0.3f * std::sin(0.05f * static_cast<float>(i));
    for (auto _ : state) {
        benchmark::DoNotOptimize(samples.data());
        benchmark::DoNotOptimize(levelOf(samples));
    }
}
BENCHMARK(BM_LevelComputationOf256Frames);

// Each timed batch fills half the ring; between batches the producer waits, untimed, until the
// consumer has drained it, so every call takes the path that stores its level.
void BM_InstalledLevelHandler(benchmark::State& state) {
    constexpr std::size_t batch = quenly::AudioLevelRing::capacity / 2;
    const auto levels = std::make_shared<quenly::AudioLevelRing>();
    const auto handler = quenly::DictationCoordinator::makeLevelHandler(levels);
    std::atomic<bool> running{true};
    std::atomic<std::size_t> taken{0};
    std::thread consumer([&] {
        while (running.load(std::memory_order_relaxed)) {
            if (levels->pop()) {
                taken.fetch_add(1, std::memory_order_release);
            } else {
                std::this_thread::yield();
            }
        }
    });
    std::size_t given = 0;
    float level = 0.5f;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < batch; ++i) {
            handler(level);
            level = level > 0.9f ? 0.1f : level + 0.001f;
        }
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count() / batch);
        given += batch;
        while (taken.load(std::memory_order_acquire) < given) std::this_thread::yield();
    }
    running = false;
    consumer.join();
    if (levels->droppedCount() != 0) state.SkipWithError("levels were dropped");
}
BENCHMARK(BM_InstalledLevelHandler)->UseManualTime()->Iterations(20000);

}  // namespace
