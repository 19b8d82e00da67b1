// The chunked diarizer on 10- and 60-minute synthetic conversations of five
// voices with the scripted models, and the error rate over an hour.
// The bare segmentation and embedding steps on the same chunks and masks are
// timed in the same run and subtracted, leaving the manager's own work.
// Targets: that work at most 0.1 % of the audio's duration; the hour's peak
// anonymous memory (input and result not counted) within 8 MiB of the ten
// minutes'; DiarizationDER.compute over an hour at a 0.01 s step with ten
// speakers at most 0.01 % of the audio's duration.

#include "bench/AnonymousMemoryPeak.hpp"
#include "engine/Diarizer/DiarizationDER.hpp"
#include "engine/Diarizer/DiarizerManager.hpp"
#include "tests/support/DiarizerScriptedModels.hpp"
#include "tests/support/SyntheticConversation.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <numeric>

namespace {

using Clock = std::chrono::steady_clock;
using tessaro::DiarizerManager;

constexpr int voices = 5;
constexpr std::int64_t chunkSamples = 160000;

double seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

const testsupport::SyntheticConversation& conversation(int minutes, int speakers = voices) {
    static std::map<std::pair<int, int>, testsupport::SyntheticConversation> made;
    const auto key = std::make_pair(minutes, speakers);
    if (!made.contains(key)) {
        testsupport::SyntheticConversationOptions options;
        options.seed = static_cast<std::uint64_t>(minutes * 31 + speakers);
        options.speakers = speakers;
        options.durationSeconds = minutes * 60.0;
        made.emplace(key, testsupport::SyntheticConversation(options));
    }
    return made.at(key);
}

tessaro::DiarizerModels models() {
    static const testsupport::TemporaryFolder folder;
    testsupport::DiarizerScriptedOptions options;
    options.speakers = voices;
    return testsupport::loadScriptedDiarizerModels(folder.path(), options);
}

// The segmentation and embedding steps alone, chunk by chunk, as the manager runs them.
double bareSteps(const tessaro::DiarizerModels& set, const std::vector<float>& samples) {
    tessaro::SegmentationProcessor segmentation;
    tessaro::EmbeddingExtractor extractor(set.embeddingModel);
    std::vector<float> chunk(chunkSamples);
    const auto start = Clock::now();
    for (std::size_t offset = 0; offset < samples.size(); offset += chunkSamples) {
        std::fill(chunk.begin(), chunk.end(), 0.0f);
        const auto length = std::min<std::size_t>(chunkSamples, samples.size() - offset);
        std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(offset), length, chunk.begin());
        const auto activity = segmentation.getSegments(chunk, *set.segmentationModel, chunkSamples).segments[0];
        std::vector<std::vector<float>> masks(3, std::vector<float>(activity.size(), 0.0f));
        for (std::size_t f = 0; f < activity.size(); ++f) {
            if (std::accumulate(activity[f].begin(), activity[f].end(), 0.0f) >= 2) continue;
            for (std::size_t k = 0; k < 3; ++k) masks[k][f] = activity[f][k];
        }
        benchmark::DoNotOptimize(extractor.getEmbeddings(chunk, masks, 10.0f));
    }
    return seconds(start);
}

std::size_t resultBytes(const tessaro::DiarizationResult& result) {
    std::size_t bytes = result.segments.capacity() * sizeof(tessaro::TimedSpeakerSegment);
    for (const auto& segment : result.segments) bytes += segment.embedding.capacity() * sizeof(float);
    return bytes;
}

void BM_PerformCompleteDiarization(benchmark::State& state) {
    const int minutes = static_cast<int>(state.range(0));
    const auto& samples = conversation(minutes).samples();
    const auto set = models();
    const double audioSeconds = minutes * 60.0;
    double total = 0, bare = 0, peak = 0;
    for (auto _ : state) {
        DiarizerManager manager;
        manager.initialize(set);
        const long before = bench::AnonymousMemoryPeak::current();
        bench::AnonymousMemoryPeak memory;
        const auto start = Clock::now();
        const auto result = manager.performCompleteDiarization(samples);
        total += seconds(start);
        peak = std::max(peak, memory.mebibytes() - before / 1024.0 -
                                  static_cast<double>(resultBytes(result)) / (1024.0 * 1024.0));
        bare += bareSteps(set, samples);
    }
    const double overhead = std::max(0.0, total - bare) / static_cast<double>(state.iterations());
    state.counters["overhead_share_pct"] = overhead / audioSeconds * 100;
    state.counters["target_met"] = overhead / audioSeconds <= 0.001 ? 1 : 0;
    // Compare the 60-minute figure with the 10-minute one: within 8 MiB.
    state.counters["peak_anon_mib"] = peak;
}
BENCHMARK(BM_PerformCompleteDiarization)->Arg(10)->Arg(60)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_DiarizationDERHour(benchmark::State& state) {
    const auto reference = conversation(60, 10).reference();
    // The hypothesis: every boundary 0.1 s late, under other labels.
    std::vector<tessaro::DERSpeakerSegment> hypothesis;
    for (const auto& segment : reference) {
        hypothesis.push_back({"h" + segment.speaker, segment.start + 0.1, segment.end + 0.1});
    }
    double total = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(tessaro::DiarizationDER::compute(reference, hypothesis, 0.01, 0.5));
        total += seconds(start);
    }
    const double share = total / static_cast<double>(state.iterations()) / 3600.0;
    state.counters["share_pct"] = share * 100;
    state.counters["target_met"] = share <= 0.0001 ? 1 : 0;
}
BENCHMARK(BM_DiarizationDERHour)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
