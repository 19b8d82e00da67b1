// The streaming Sortformer diarizer on 10- and 60-minute synthetic
// conversations of four voices, streamed in 1 s pieces with the scripted
// model. The bare model steps on the same chunks are timed in the same run and
// subtracted, leaving the diarizer's own work (mel, chunking, memory update,
// timeline). Targets: that work at most 0.5 % of the audio's duration; the
// hour's peak anonymous memory (input not counted) within 8 MiB of the ten
// minutes' with the timeline keeping 1,000 frames; a reader polling the
// timeline every millisecond never waits longer than the longest timeline update.

#include "bench/AnonymousMemoryPeak.hpp"
#include "engine/Diarizer/Sortformer/SortformerDiarizer.hpp"
#include "engine/Diarizer/Sortformer/SortformerFeatureLoader.hpp"
#include "tests/support/SortformerScriptedModels.hpp"
#include "tests/support/SyntheticConversation.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using tessaro::SortformerConfig;

double seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

const testsupport::SyntheticConversation& conversation(int minutes) {
    static std::map<int, testsupport::SyntheticConversation> made;
    if (!made.contains(minutes)) {
        testsupport::SyntheticConversationOptions options;
        options.seed = static_cast<std::uint64_t>(minutes);
        options.speakers = 4;
        options.durationSeconds = minutes * 60.0;
        made.emplace(minutes, testsupport::SyntheticConversation(options));
    }
    return made.at(minutes);
}

tessaro::SortformerModels models() {
    static const testsupport::TemporaryFolder folder;
    return tessaro::SortformerModels::load(SortformerConfig::defaultPreset(),
                                           testsupport::writeSortformerBundle(folder.path()));
}

// The model steps alone, on every chunk of the recording, with a full cache and FIFO.
double bareSteps(const tessaro::SortformerModels& set, const std::vector<float>& samples) {
    const auto& config = SortformerConfig::defaultPreset();
    tessaro::SortformerFeatureLoader loader(config, samples);
    const std::vector<float> cache(static_cast<std::size_t>(config.spkcacheLen) * SortformerConfig::preEncoderDims);
    const std::vector<float> fifo(static_cast<std::size_t>(config.fifoLen) * SortformerConfig::preEncoderDims);
    double total = 0;
    while (const auto chunk = loader.next()) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(
            set.runMainModel(chunk->features, chunk->chunkLength, cache, config.spkcacheLen, fifo, config.fifoLen, config));
        total += seconds(start);
    }
    return total;
}

void BM_StreamInOneSecondPieces(benchmark::State& state) {
    const int minutes = static_cast<int>(state.range(0));
    const auto& samples = conversation(minutes).samples();
    const auto set = models();
    auto timelineConfig = tessaro::DiarizerTimelineConfig::sortformerDefault();
    timelineConfig.maxStoredFrames = 1000;
    double total = 0, bare = 0, peak = 0, readerWait = 0, longestUpdate = 0;
    for (auto _ : state) {
        tessaro::SortformerDiarizer diarizer(SortformerConfig::defaultPreset(), timelineConfig);
        diarizer.initialize(set);
        tessaro::DiarizerTimeline replay(timelineConfig);
        std::atomic<bool> done{false};
        std::atomic<double> longestRead{0};
        std::jthread reader([&] {
            while (!done) {
                const auto start = Clock::now();
                benchmark::DoNotOptimize(diarizer.timeline()->numFinalizedFrames());
                longestRead = std::max(longestRead.load(), seconds(start));
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        const long before = bench::AnonymousMemoryPeak::current();
        bench::AnonymousMemoryPeak memory;
        const auto start = Clock::now();
        for (std::size_t at = 0; at < samples.size(); at += 16000) {
            const auto piece = std::span(samples).subspan(at, std::min<std::size_t>(16000, samples.size() - at));
            const auto update = diarizer.process(piece, std::nullopt);
            if (!update) continue;
            // The same update on a timeline of its own, to know how long one takes.
            const auto replayStart = Clock::now();
            replay.addChunk(update->chunkResult);
            longestUpdate = std::max(longestUpdate, seconds(replayStart));
        }
        diarizer.finalizeSession();
        total += seconds(start);
        peak = std::max(peak, memory.mebibytes() - before / 1024.0);
        done = true;
        reader.join();
        readerWait = std::max(readerWait, longestRead.load());
        bare += bareSteps(set, samples);
    }
    const double audioSeconds = minutes * 60.0;
    const double overhead = std::max(0.0, total - bare) / static_cast<double>(state.iterations());
    state.counters["overhead_share_pct"] = overhead / audioSeconds * 100;
    state.counters["target_met"] = overhead / audioSeconds <= 0.005 ? 1 : 0;
    // Compare the 60-minute figure with the 10-minute one: within 8 MiB.
    state.counters["peak_anon_mib"] = peak;
    state.counters["reader_max_wait_ms"] = readerWait * 1000;
    state.counters["longest_timeline_update_ms"] = longestUpdate * 1000;
}
BENCHMARK(BM_StreamInOneSecondPieces)->Arg(10)->Arg(60)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
