// An hour of streaming diarization through the timeline, shaped like the
// streaming Sortformer diarizer's updates: 6 finalized and 7 tentative frames
// per chunk, generated from seeded speaker turns (each slot alternates speech
// and silence of 1 to 6 seconds, with noisy levels; the tentative frames are
// the stream's next frames).
//
// BM_HourOfChunks: 4 slots of 0.08 s frames (7,500 chunks) and 1 slot of 0.1 s
// frames (6,000 chunks). Time is the sum of the addChunk calls only;
// "fraction_of_audio" is that time over the hour, target at most 0.0002.
//
// BM_PeakMemoryWithFrameLimit: maxStoredFrames 1,000; "growth_MiB" is the
// peak anonymous memory of the hour minus that of ten minutes, target at most 2.
//
// BM_ReaderWait: a reader calls speakers() every millisecond during the hour;
// "wait_ratio" is its longest call over the longest single addChunk, target at most 2.

#include "bench/AnonymousMemoryPeak.hpp"
#include "engine/Diarizer/Core/DiarizerTimeline.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using tessaro::DiarizerChunkResult;
using tessaro::DiarizerTimeline;
using tessaro::DiarizerTimelineConfig;

constexpr std::int64_t finalizedFrames = 6;
constexpr std::int64_t tentativeFrames = 7;
constexpr double hour = 3600.0;

// Seeded speaker turns, one frame at a time.
class TurnStream {
public:
    TurnStream(int slots, float frameSeconds, unsigned seed)
        : random_(seed), turnFrames_(static_cast<int>(1.0F / frameSeconds), static_cast<int>(6.0F / frameSeconds)),
          remaining_(static_cast<std::size_t>(slots), 0), speaking_(static_cast<std::size_t>(slots), false) {}

    void appendFrames(std::int64_t frames, std::vector<float>& out) {
        for (std::int64_t frame = 0; frame < frames; ++frame) {
            for (std::size_t slot = 0; slot < remaining_.size(); ++slot) {
                if (remaining_[slot] == 0) {
                    remaining_[slot] = turnFrames_(random_);
                    speaking_[slot] = !speaking_[slot];
                }
                --remaining_[slot];
                out.push_back(speaking_[slot] ? 0.6F + 0.4F * noise_(random_) : 0.3F * noise_(random_));
            }
        }
    }

private:
    std::mt19937 random_;
    std::uniform_int_distribution<int> turnFrames_;
    std::uniform_real_distribution<float> noise_{0.0F, 1.0F};
    std::vector<int> remaining_;
    std::vector<bool> speaking_;
};

struct Shape {
    int slots;
    float frameSeconds;
};

Shape shapeOf(const benchmark::State& state) {
    return state.range(0) == 4 ? Shape{4, 0.08F} : Shape{1, 0.1F};
}

std::int64_t chunksFor(double seconds, const Shape& shape) {
    return static_cast<std::int64_t>(seconds / shape.frameSeconds + 0.5) / finalizedFrames;
}

// Feeds `chunks` chunks; returns the total and the longest addChunk time in seconds.
std::pair<double, double> stream(DiarizerTimeline& timeline, const Shape& shape, std::int64_t chunks) {
    TurnStream turns(shape.slots, shape.frameSeconds, 7);
    double total = 0.0;
    double longest = 0.0;
    for (std::int64_t chunk = 0; chunk < chunks; ++chunk) {
        std::vector<float> finalized;
        turns.appendFrames(finalizedFrames, finalized);
        std::vector<float> tentative;
        TurnStream ahead = turns;
        ahead.appendFrames(tentativeFrames, tentative);
        const DiarizerChunkResult result(chunk * finalizedFrames, std::move(finalized), finalizedFrames,
                                         std::move(tentative), tentativeFrames);
        const auto start = Clock::now();
        benchmark::DoNotOptimize(timeline.addChunk(result));
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        total += seconds;
        longest = std::max(longest, seconds);
    }
    return {total, longest};
}

DiarizerTimelineConfig configFor(const Shape& shape, std::optional<std::int64_t> maxStoredFrames) {
    auto config = DiarizerTimelineConfig::defaultConfig(shape.slots, shape.frameSeconds);
    config.maxStoredFrames = maxStoredFrames;
    return config;
}

void BM_HourOfChunks(benchmark::State& state) {
    const Shape shape = shapeOf(state);
    double seconds = 0.0;
    for (auto _ : state) {
        DiarizerTimeline timeline(configFor(shape, std::nullopt));
        seconds = stream(timeline, shape, chunksFor(hour, shape)).first;
        state.SetIterationTime(seconds);
    }
    state.counters["fraction_of_audio"] = seconds / hour;
    state.counters["target_fraction"] = 0.0002;
}
BENCHMARK(BM_HourOfChunks)->Arg(4)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

double peakMiB(const Shape& shape, double seconds) {
    bench::AnonymousMemoryPeak peak;
    DiarizerTimeline timeline(configFor(shape, 1000));
    stream(timeline, shape, chunksFor(seconds, shape));
    return peak.mebibytes();
}

void BM_PeakMemoryWithFrameLimit(benchmark::State& state) {
    const Shape shape = shapeOf(state);
    double growth = 0.0;
    for (auto _ : state) {
        const double tenMinutes = peakMiB(shape, 600.0);
        const double wholeHour = peakMiB(shape, hour);
        growth = wholeHour - tenMinutes;
    }
    state.counters["growth_MiB"] = growth;
    state.counters["target_MiB"] = 2.0;
}
BENCHMARK(BM_PeakMemoryWithFrameLimit)->Arg(4)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ReaderWait(benchmark::State& state) {
    const Shape shape = shapeOf(state);
    double ratio = 0.0;
    for (auto _ : state) {
        DiarizerTimeline timeline(configFor(shape, 1000));
        std::atomic<bool> done{false};
        double longestRead = 0.0;
        std::thread reader([&] {
            do {
                const auto start = Clock::now();
                benchmark::DoNotOptimize(timeline.speakers());
                longestRead = std::max(longestRead, std::chrono::duration<double>(Clock::now() - start).count());
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            } while (!done.load());
        });
        const double longestChunk = stream(timeline, shape, chunksFor(hour, shape)).second;
        done.store(true);
        reader.join();
        ratio = longestRead / longestChunk;
        state.counters["longest_read_us"] = longestRead * 1e6;
        state.counters["longest_addChunk_us"] = longestChunk * 1e6;
    }
    state.counters["wait_ratio"] = ratio;
    state.counters["target_ratio"] = 2.0;
}
BENCHMARK(BM_ReaderWait)->Arg(4)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
