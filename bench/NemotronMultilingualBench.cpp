// StreamingNemotronMultilingualAsrManager over ten minutes and an hour of
// 16 kHz audio in 20 ms blocks, finish every 30 s, blank rescue on, with the
// scripted models at production sizes and a token every 4 frames. The
// models' bare predictions, as many as the run made, are timed in the same run
// and subtracted; the prefetch is off there, so every prediction lies on the
// measured path. Targets, as shares of audio time: overhead per chunk at most
// 0.5%; latency from the process call that completes a chunk to its partial
// callback at most 1% of the chunk; peak anonymous memory after the hour within
// 8 MiB of the ten minutes. Reported: the time of a chunk's process call 1 and
// 10 minutes into one utterance. Then 5 s blocks with the encoder busy for 30%
// and the decoding for 40% of a chunk's duration: wall time per chunk with the
// prefetch at most 0.8 of that without.

#include "bench/AnonymousMemoryPeak.hpp"
#include "bench/NemotronMultilingualProduction.hpp"
#include "platform/foundation/Environment.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <algorithm>
#include <numeric>

namespace {

using tessaro::StreamingNemotronMultilingualAsrManager;
using platform::foundation::ScopedEnvironment;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t blockSamples = 320;         // 20 ms
constexpr std::int64_t finishSamples = 30 * 16000;  // 30 s
constexpr double chunkSeconds = 1.12;
const std::map<std::int64_t, std::string> vocabulary{{10, "\u2581word"}, {40, "<de>"}, {41, "<fr>"}, {42, "<en>"}};

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A token every 4 global frames over `seconds` of audio (the scripted
// encoder counts frames across finishes), whatever loudness flag it derives.
testsupport::FrameScript everyFourthFrame(double seconds) {
    const auto frames = static_cast<std::int64_t>(seconds / chunkSeconds + 2) * bench::multilingualFramesPerChunk;
    testsupport::FrameScript script;
    for (std::int64_t frame = 0; frame < frames; frame += 4) {
        script[{0, frame}] = {10};
        script[{1, frame}] = {10};
    }
    return script;
}

std::filesystem::path writeFolder(const std::filesystem::path& folder,
                                  const testsupport::MultilingualModelOptions& options) {
    testsupport::writeMultilingualScriptedFolder(folder, options, vocabulary);
    return folder;
}

void BM_NemotronMultilingualStreaming(benchmark::State& state) {
    const std::int64_t minutes = state.range(0);
    const ScopedEnvironment noPrefetch("TESSARO_DISABLE_TRIPLE_STAGE", "1");
    const testsupport::TemporaryFolder temporary;
    const auto options =
        bench::multilingualProduction({"decoder", "joint"}, everyFourthFrame(static_cast<double>(minutes) * 60),
                                      "bench-" + std::to_string(minutes));
    const auto folder = writeFolder(temporary / "models", options);
    const auto audio = bench::multilingualSignal(blockSamples);
    const std::int64_t blocks = minutes * 60 * 16000 / blockSamples;
    double seconds = 0;
    double peak = 0;
    double maxLatency = 0;
    double latencySum = 0;
    std::int64_t callbacks = 0;
    for (auto _ : state) {
        StreamingNemotronMultilingualAsrManager manager;
        manager.loadModels(folder);
        Clock::time_point calledAt;
        manager.setPartialCallback([&](const std::string&) {
            const double latency = since(calledAt);
            maxLatency = std::max(maxLatency, latency);
            latencySum += latency;
            ++callbacks;
        });
        bench::AnonymousMemoryPeak memory;
        const auto start = Clock::now();
        for (std::int64_t index = 0; index < blocks; ++index) {
            calledAt = Clock::now();
            benchmark::DoNotOptimize(manager.process(audio));
            if ((index + 1) * blockSamples % finishSamples == 0) benchmark::DoNotOptimize(manager.finish());
        }
        seconds = since(start);
        peak = memory.mebibytes();
    }
    const double bare = bench::multilingualBarePredictionSeconds(folder, options);
    const double audioSeconds = static_cast<double>(minutes) * 60.0;
    state.counters["encoder_calls"] = static_cast<double>(testsupport::scriptedCallCount(options.log, "encoder"));
    state.counters["overhead_share_pct"] = 100.0 * (seconds - bare) / audioSeconds;
    state.counters["bare_share_pct"] = 100.0 * bare / audioSeconds;
    state.counters["latency_max_share_pct"] = 100.0 * maxLatency / chunkSeconds;
    state.counters["latency_mean_share_pct"] =
        callbacks ? 100.0 * latencySum / static_cast<double>(callbacks) / chunkSeconds : 0;
    state.counters["peak_anon_MiB"] = peak;
}
BENCHMARK(BM_NemotronMultilingualStreaming)
    ->ArgName("minutes")
    ->Arg(10)
    ->Arg(60)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// The process calls that complete chunks, timed 1 and 10 minutes into one
// utterance (ten chunks each, averaged), so growth with the transcript shows.
void BM_NemotronMultilingualPublication(benchmark::State& state) {
    const ScopedEnvironment noPrefetch("TESSARO_DISABLE_TRIPLE_STAGE", "1");
    const testsupport::TemporaryFolder temporary;
    const auto options =
        bench::multilingualProduction({"decoder", "joint"}, everyFourthFrame(10 * 60 + 30), "bench-publication");
    const auto folder = writeFolder(temporary / "models", options);
    const auto audio = bench::multilingualSignal(bench::multilingualChunkSamples);
    const auto chunksAt = [](double minutes) { return static_cast<std::int64_t>(minutes * 60 / chunkSeconds); };
    std::map<std::int64_t, double> times;
    for (auto _ : state) {
        StreamingNemotronMultilingualAsrManager manager;
        manager.loadModels(folder);
        for (std::int64_t chunk = 0; chunk < chunksAt(10) + 10; ++chunk) {
            const auto start = Clock::now();
            benchmark::DoNotOptimize(manager.process(audio));
            times[chunk] = since(start);
        }
    }
    const auto meanFrom = [&](std::int64_t first) {
        double sum = 0;
        for (std::int64_t chunk = first; chunk < first + 10; ++chunk) sum += times[chunk];
        return sum / 10.0;
    };
    state.counters["chunk_ms_at_1_min"] = 1000.0 * meanFrom(chunksAt(1));
    state.counters["chunk_ms_at_10_min"] = 1000.0 * meanFrom(chunksAt(10));
}
BENCHMARK(BM_NemotronMultilingualPublication)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Wall time per chunk of one minute in 5 s blocks with busy models.
double busyChunkSeconds(const std::filesystem::path& folder) {
    StreamingNemotronMultilingualAsrManager manager;
    manager.loadModels(folder);
    const auto block = bench::multilingualSignal(5 * 16000);
    const auto start = Clock::now();
    for (int index = 0; index < 12; ++index) benchmark::DoNotOptimize(manager.process(block));
    const double seconds = since(start);
    const auto chunks = std::max<std::int64_t>(1, manager.counters().chunkCount);
    return seconds / static_cast<double>(chunks);
}

void BM_NemotronMultilingualPrefetch(benchmark::State& state) {
    const testsupport::TemporaryFolder temporary;
    // 17.5 choosing decode calls a chunk: one a frame and one a token.
    auto options = bench::multilingualProduction({"decoder", "joint"}, everyFourthFrame(60), "bench-prefetch");
    options.encoderBusyMicroseconds = static_cast<std::int64_t>(0.3 * chunkSeconds * 1e6);
    options.decodeBusyMicroseconds = static_cast<std::int64_t>(0.4 * chunkSeconds * 1e6 / 17.5);
    const auto folder = writeFolder(temporary / "models", options);
    double with = 0;
    double without = 0;
    for (auto _ : state) {
        with = busyChunkSeconds(folder);
        const ScopedEnvironment noPrefetch("TESSARO_DISABLE_TRIPLE_STAGE", "1");
        without = busyChunkSeconds(folder);
    }
    state.counters["chunk_s_with_prefetch"] = with;
    state.counters["chunk_s_without"] = without;
    state.counters["with_over_without"] = with / without;
}
BENCHMARK(BM_NemotronMultilingualPrefetch)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
