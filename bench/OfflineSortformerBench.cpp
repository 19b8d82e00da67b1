// The offline Sortformer diarizer on one hour of a synthetic conversation of
// four voices with the scripted model. The bare model predictions on the same
// windows are timed in the same run and subtracted, leaving the diarizer's own
// work (mel, transposition, stitching, averaging, timeline). Targets: that
// work at most 0.3 % of the audio's duration; the peak anonymous memory beyond
// the input at most the recording's mel features, T × 4 floats and 16 MiB.

#include "bench/AnonymousMemoryPeak.hpp"
#include "engine/Diarizer/Sortformer/Offline/OfflineSortformerDiarizer.hpp"
#include "platform/ml/MLFeatureProvider.hpp"
#include "tests/support/SortformerScriptedModels.hpp"
#include "tests/support/SyntheticConversation.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;
using tessaro::OfflineSortformerConfig;

double seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

tessaro::OfflineSortformerModels models() {
    static const testsupport::TemporaryFolder folder;
    testsupport::registerSortformerScriptedModels();
    const auto bundle = folder.path() / "Offline.mlmodelc";
    platform::ml::writeScriptedBundle(bundle, testsupport::offlineSortformerFunction());
    return tessaro::OfflineSortformerModels::load(OfflineSortformerConfig::offlineV2_1(), bundle,
                                                  platform::ml::MLComputeUnits::cpuOnly);
}

// The predictions alone, window by window as the diarizer cuts them; filling the inputs is not timed.
double barePredictions(const tessaro::OfflineSortformerModels& set, std::int64_t melFrames) {
    const std::int64_t window = OfflineSortformerConfig::offlineV2_1().windowMelFrames();
    const std::int64_t stride = (OfflineSortformerConfig::windowOutputFrames - 100) * 8;
    const platform::ml::MLDictionaryFeatureProvider inputs(
        platform::ml::multiArrayFeatures({{"mel", set.melArray}, {"mel_length", set.melLengthArray}}));
    double total = 0;
    for (std::int64_t start = 0;; start += stride) {
        const std::int64_t valid = std::min(melFrames - start, window);
        set.melLengthArray->storage<std::int32_t>()[0] = static_cast<std::int32_t>(valid);
        const auto begin = Clock::now();
        benchmark::DoNotOptimize(set.mainModel->prediction(inputs));
        total += seconds(begin);
        if (valid < window || start + stride >= melFrames) break;
    }
    return total;
}

void BM_OfflineHour(benchmark::State& state) {
    testsupport::SyntheticConversationOptions options;
    options.speakers = 4;
    options.durationSeconds = 3600;
    const testsupport::SyntheticConversation conversation(options);
    const auto& samples = conversation.samples();
    const auto set = models();
    const std::int64_t melFrames = static_cast<std::int64_t>(samples.size() + 112) / 160 + 1;
    const std::int64_t outputFrames = (melFrames + 7) / 8;
    double total = 0, bare = 0, peak = 0;
    for (auto _ : state) {
        tessaro::OfflineSortformerDiarizer diarizer;
        diarizer.initialize(set);
        const long before = bench::AnonymousMemoryPeak::current();
        bench::AnonymousMemoryPeak memory;
        const auto start = Clock::now();
        benchmark::DoNotOptimize(diarizer.processComplete(samples));
        total += seconds(start);
        peak = std::max(peak, memory.mebibytes() - before / 1024.0);
        bare += barePredictions(set, melFrames);
    }
    const double overhead = std::max(0.0, total - bare) / static_cast<double>(state.iterations());
    const double allowance = static_cast<double>(melFrames * 128 + outputFrames * 4) * 4 / (1024.0 * 1024.0) + 16;
    state.counters["overhead_share_pct"] = overhead / 3600.0 * 100;
    state.counters["peak_anon_mib"] = peak;
    state.counters["peak_allowance_mib"] = allowance;
    state.counters["target_met"] = overhead / 3600.0 <= 0.003 && peak <= allowance ? 1 : 0;
}
BENCHMARK(BM_OfflineHour)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
