// The Nemotron 3 diarizer ("fast" preset) over 10- and 60-minute synthetic
// conversations of six voices with the scripted model, whole and streamed in
// 1 s pieces. The model's bare predictions are timed in the same run (the
// whole recording's profile; the stream runs the same chunks) and subtracted.
// Targets: the rest at most 0.5 % of the audio's duration; the split
// projection at most 1.1 times the same Eigen product called directly; the
// hour's streaming peak heap within 8 MiB of the ten minutes'; the whole
// recording's peak heap beyond the input at most its mel features plus the
// output plus 16 MiB.

#include "engine/Diarizer/Nemotron3/Nemotron3Diarizer.hpp"
#include "engine/Diarizer/Nemotron3/Nemotron3Models.hpp"
#include "engine/Diarizer/Nemotron3/Nemotron3StreamingState.hpp"
#include "tests/support/HeapPeak.hpp"
#include "tests/support/Nemotron3ScriptedModels.hpp"
#include "tests/support/SyntheticConversation.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <Eigen/Core>
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <span>

namespace {

using Clock = std::chrono::steady_clock;
using tessaro::Nemotron3Config;
using tessaro::Nemotron3Diarizer;
using tessaro::Nemotron3Models;

constexpr double mebibyte = 1024.0 * 1024.0;

double seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

const std::vector<float>& conversation(int minutes) {
    static std::map<int, testsupport::SyntheticConversation> made;
    if (!made.contains(minutes)) {
        made.emplace(minutes, testsupport::SyntheticConversation({.seed = static_cast<std::uint64_t>(minutes) * 13,
                                                                  .speakers = 6,
                                                                  .durationSeconds = minutes * 60.0}));
    }
    return made.at(minutes).samples();
}

Nemotron3Models loadModels(const Nemotron3Config& config, const std::filesystem::path& folder) {
    return Nemotron3Models::load(config, folder, platform::ml::MLComputeUnits::cpuOnly);
}

// The voices model of the "fast" preset.
Nemotron3Diarizer diarizer() {
    static const testsupport::TemporaryFolder folder;
    static const bool written = [] {
        nemotron3test::writeModelFolder(folder.path(), Nemotron3Config::fast());
        platform::ml::writeScriptedBundle(folder.path() / Nemotron3Config::fast().modelFileName,
                                          nemotron3test::voicesFunction(Nemotron3Config::fast(), 6));
        return true;
    }();
    benchmark::DoNotOptimize(written);
    return Nemotron3Diarizer(Nemotron3Config::fast(), loadModels(Nemotron3Config::fast(), folder.path()));
}

// Seconds of the model's own predictions for the whole recording.
double barePredictions(const std::vector<float>& audio) {
    auto whole = diarizer();
    benchmark::DoNotOptimize(whole.processComplete(audio, std::nullopt));
    return whole.lastProfile().predictSeconds;
}

void reportOverhead(benchmark::State& state, double total, double bare, double audioSeconds) {
    const double iterations = static_cast<double>(state.iterations());
    const double overhead = std::max(0.0, total - bare) / iterations;
    state.counters["total_s"] = total / iterations;
    state.counters["bare_predict_s"] = bare / iterations;
    state.counters["overhead_share_pct"] = overhead / audioSeconds * 100;
    state.counters["overhead_target_met"] = overhead / audioSeconds <= 0.005 ? 1 : 0;
}

void BM_ProcessComplete(benchmark::State& state) {
    const int minutes = static_cast<int>(state.range(0));
    const auto& audio = conversation(minutes);
    double total = 0, bare = 0, peakMiB = 0, allowanceMiB = 0;
    for (auto _ : state) {
        auto whole = diarizer();
        double peak = 0;
        std::size_t outputBytes = 0;
        {
            const testsupport::HeapPeak heap;
            const auto start = Clock::now();
            const auto result = whole.processComplete(audio, std::nullopt);
            total += seconds(start);
            peak = static_cast<double>(heap.bytes());
            outputBytes = result.probabilities.capacity() * sizeof(float);
        }
        bare += whole.lastProfile().predictSeconds;
        const double melBytes = static_cast<double>(audio.size() / 160 * Nemotron3Config::melFeatures * sizeof(float));
        peakMiB = std::max(peakMiB, peak / mebibyte);
        allowanceMiB = (melBytes + static_cast<double>(outputBytes)) / mebibyte + 16;
    }
    reportOverhead(state, total, bare, minutes * 60.0);
    state.counters["peak_heap_mib"] = peakMiB;
    state.counters["peak_allowance_mib"] = allowanceMiB;
    state.counters["peak_target_met"] = peakMiB <= allowanceMiB ? 1 : 0;
}
BENCHMARK(BM_ProcessComplete)->Arg(10)->Arg(60)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_StreamInSeconds(benchmark::State& state) {
    const int minutes = static_cast<int>(state.range(0));
    const auto& audio = conversation(minutes);
    constexpr std::size_t piece = 16000;
    double total = 0, bare = 0, peakMiB = 0;
    for (auto _ : state) {
        auto streaming = diarizer();
        {
            const testsupport::HeapPeak heap;
            const auto start = Clock::now();
            for (std::size_t at = 0; at < audio.size(); at += piece) {
                streaming.appendAudio(std::span(audio).subspan(at, std::min(piece, audio.size() - at)));
                benchmark::DoNotOptimize(streaming.processBufferedAudio());
            }
            benchmark::DoNotOptimize(streaming.finishStream());
            total += seconds(start);
            peakMiB = std::max(peakMiB, static_cast<double>(heap.bytes()) / mebibyte);
        }
        bare += barePredictions(audio);
    }
    reportOverhead(state, total, bare, minutes * 60.0);
    // Compare the 60-minute figure with the 10-minute one: within 8 MiB.
    state.counters["peak_heap_mib"] = peakMiB;
}
BENCHMARK(BM_StreamInSeconds)->Arg(10)->Arg(60)->Unit(benchmark::kMillisecond)->Iterations(1);

// The split step's input preparation (projection, packing behind the state,
// bias and mask) against the projection's Eigen product alone on the same matrices.
void BM_SplitProjection(benchmark::State& state) {
    const auto config = *Nemotron3Config::preset("fast32-split");
    const testsupport::TemporaryFolder folder;
    nemotron3test::writeModelFolder(folder.path(), config);
    const auto models = loadModels(config, folder.path());
    const tessaro::Nemotron3StreamingState streamingState(config);
    const std::int64_t frames = config.chunkEncFrames();
    const std::int64_t rows = Nemotron3Config::subsamplingFactor * Nemotron3Config::melFeatures;
    std::vector<float> chunk(static_cast<std::size_t>(frames * rows));
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<float>(i % 97) / 97.0F - 0.5F;

    using RowMajor = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
    const Eigen::Map<const RowMajor> stacked(chunk.data(), frames, rows);
    const Eigen::Map<const RowMajor> projection(models.preEncodeProjection()->data(), rows,
                                                Nemotron3Config::preEncoderDims);
    RowMajor projected(frames, Nemotron3Config::preEncoderDims);

    double split = 0, direct = 0;
    for (auto _ : state) {
        split += models.runSplit(chunk, config.chunkMelFrames(), streamingState, config).inputPrepSeconds;
        const auto start = Clock::now();
        projected.noalias() = stacked * projection;
        benchmark::DoNotOptimize(projected.data());
        direct += seconds(start);
    }
    const double ratio = split / direct;
    state.counters["split_prep_us"] = split / static_cast<double>(state.iterations()) * 1e6;
    state.counters["direct_product_us"] = direct / static_cast<double>(state.iterations()) * 1e6;
    state.counters["ratio"] = ratio;
    state.counters["target_met"] = ratio <= 1.1 ? 1 : 0;
}
BENCHMARK(BM_SplitProjection)->Iterations(2000);

}  // namespace
