// StreamingNemotronMultilingualAsrManager's own buffering and the cost of
// adopting a shared model set.
// - Ten minutes and an hour of 16 kHz audio fed to `process` in 20 ms blocks
//   with a chunk step that returns at once: the calls' time at most 0.02% of
//   the audio's, peak anonymous memory after the hour within 2 MiB of the ten
//   minutes.
// - Eight recognisers adopting one preloaded set of production size: each
//   adopter's growth at most the first adopter's (its caches, backings and
//   step buffers; the set itself is shared) plus 1 MiB. Growth is counted in
//   allocated heap bytes: resident pages depend on whether a zero-filled
//   block came fresh from the system or from memory freed before.

#include "bench/AnonymousMemoryPeak.hpp"
#include "bench/NemotronMultilingualProduction.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <malloc.h>

#include <algorithm>
#include <ctime>
#include <memory>

namespace {

using tessaro::StreamingNemotronMultilingualAsrManager;

constexpr std::int64_t blockSamples = 320;  // 20 ms
const std::map<std::int64_t, std::string> vocabulary{{10, "\u2581word"}, {40, "<de>"}, {41, "<fr>"}, {42, "<en>"}};

// The buffering alone: whole chunks are handed to a step that does nothing.
class BufferingRecogniser : public StreamingNemotronMultilingualAsrManager {
public:
    std::int64_t chunks = 0;

protected:
    void processChunkTracked(std::span<const float>, std::optional<std::span<const float>>) override { ++chunks; }
};

double heapMebibytes() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void BM_NemotronMultilingualBuffering(benchmark::State& state) {
    const std::int64_t minutes = state.range(0);
    const testsupport::TemporaryFolder temporary;
    testsupport::MultilingualModelOptions options;
    options.log = "buffering-" + std::to_string(minutes);
    testsupport::writeMultilingualScriptedFolder(temporary / "models", options, vocabulary);
    const auto audio = bench::multilingualSignal(blockSamples);
    const std::int64_t blocks = minutes * 60 * 16000 / blockSamples;
    double seconds = 0;
    double peak = 0;
    std::int64_t chunks = 0;
    for (auto _ : state) {
        BufferingRecogniser recogniser;
        recogniser.loadModels(temporary / "models");
        bench::AnonymousMemoryPeak memory;
        const double start = threadSeconds();
        for (std::int64_t index = 0; index < blocks; ++index) benchmark::DoNotOptimize(recogniser.process(audio));
        seconds = threadSeconds() - start;
        peak = memory.mebibytes();
        chunks = recogniser.chunks;
    }
    state.counters["chunks"] = static_cast<double>(chunks);
    state.counters["buffering_share_pct"] = 100.0 * seconds / (static_cast<double>(minutes) * 60.0);
    state.counters["peak_anon_MiB"] = peak;
}
BENCHMARK(BM_NemotronMultilingualBuffering)
    ->ArgName("minutes")
    ->Arg(10)
    ->Arg(60)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

void BM_NemotronMultilingualAdoption(benchmark::State& state) {
    const testsupport::TemporaryFolder temporary;
    const auto options = bench::multilingualProduction({"decoder", "joint"}, {}, "adoption");
    testsupport::writeMultilingualScriptedFolder(temporary / "models", options, vocabulary);
    std::vector<double> growth;
    for (auto _ : state) {
        const auto shared = StreamingNemotronMultilingualAsrManager::preloadShared(temporary / "models");
        std::vector<std::unique_ptr<StreamingNemotronMultilingualAsrManager>> adopters;
        for (int index = 0; index < 8; ++index) {
            const double before = heapMebibytes();
            adopters.push_back(std::make_unique<StreamingNemotronMultilingualAsrManager>());
            adopters.back()->loadFromShared(shared);
            growth.push_back(heapMebibytes() - before);
        }
    }
    const double first = growth.front();
    const double worst = *std::max_element(growth.begin() + 1, growth.end());
    state.counters["first_adopter_MiB"] = first;
    state.counters["worst_later_adopter_MiB"] = worst;
    state.counters["worst_beyond_first_MiB"] = worst - first;
}
BENCHMARK(BM_NemotronMultilingualAdoption)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
