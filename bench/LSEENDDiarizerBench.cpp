// The LS-EEND diarizer streaming 10- and 60-minute synthetic conversations of
// four voices in 100 ms pieces over the scripted model, keeping 1,000 frames.
// The bare model predictions on the same inputs (a front end fed the same
// audio, emitting the same chunks) are timed in the same run and subtracted,
// leaving mel, normalisation, queues, readout and timeline.
// Targets: that work at most 0.3 % of the audio's duration; no allocation per
// model step in steady state apart from the timeline's new segments; the
// hour's peak heap within 8 MiB of the ten minutes'.

#include "engine/Diarizer/LS-EEND/LSEENDDiarizer.hpp"
#include "engine/Diarizer/LS-EEND/LSEENDFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "tests/support/AllocationCounter.hpp"
#include "tests/support/HeapPeak.hpp"
#include "tests/support/LSEENDScriptedModel.hpp"
#include "tests/support/SyntheticConversation.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <optional>
#include <span>

namespace {

using Clock = std::chrono::steady_clock;
using tessaro::LSEENDDiarizer;

constexpr std::size_t pieceSamples = 1600;
constexpr std::int64_t storedFrames = 1000;
constexpr const char* modelName = "ls_eend_bench";

double seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

const std::vector<float>& conversation(int minutes) {
    static std::map<int, testsupport::SyntheticConversation> made;
    if (!made.contains(minutes)) {
        made.emplace(minutes, testsupport::SyntheticConversation({.seed = static_cast<std::uint64_t>(minutes) * 7,
                                                                  .speakers = 4,
                                                                  .durationSeconds = minutes * 60.0}));
    }
    return made.at(minutes).samples();
}

platform::ml::MLModelConfiguration cpuOnly() {
    platform::ml::MLModelConfiguration configuration;
    configuration.computeUnits = platform::ml::MLComputeUnits::cpuOnly;
    return configuration;
}

struct ScriptedSet {
    testsupport::TemporaryFolder folder;
    std::shared_ptr<tessaro::LSEENDModel> model =
        lseendtest::loadScriptedModel(folder.path(), lseendtest::defaultOptions(), modelName);
    // The same bundle loaded bare, for the predictions alone.
    std::shared_ptr<platform::ml::MLModel> bare =
        platform::ml::MLModel::load(folder.path() / (std::string(modelName) + ".mlmodelc"), cpuOnly());
};

const ScriptedSet& scripted() {
    static const ScriptedSet set;
    return set;
}

std::shared_ptr<LSEENDDiarizer> diarizer() {
    tessaro::DiarizerTimelineConfig config(std::nullopt, std::nullopt, 0.5F, 0.5F, 0, 0, 0, 0,
                                           tessaro::DiarizerActivityType::sigmoids, storedFrames);
    return std::make_shared<LSEENDDiarizer>(scripted().model, config);
}

struct BarePredictions {
    double seconds = 0;
    double allocationsPerStep = 0;
};

// The model's predictions alone, on the chunks the diarizer's front end emits
// for the same audio, with the allocations of the platform and the scripted
// model per step.
BarePredictions barePredictions(const std::vector<float>& audio) {
    tessaro::LSEENDFeatureProvider provider(scripted().model->metadata(), std::nullopt);
    BarePredictions bare;
    std::size_t steps = 0, allocations = 0;
    for (std::size_t start = 0; start < audio.size(); start += pieceSamples) {
        provider.enqueueAudio(std::span(audio).subspan(start, std::min(pieceSamples, audio.size() - start)),
                              std::nullopt, true);
        while (tessaro::LSEENDInput* input = provider.emitNextChunk()) {
            testsupport::countedAllocations = 0;
            const auto predicted = Clock::now();
            {
                const testsupport::CountingScope counting;
                benchmark::DoNotOptimize(scripted().bare->prediction(*input, input->predictionOptions()));
            }
            bare.seconds += seconds(predicted);
            allocations += testsupport::countedAllocations;
            ++steps;
        }
    }
    bare.allocationsPerStep = static_cast<double>(allocations) / static_cast<double>(steps);
    return bare;
}

// Feeds a twin of the diarizer's timeline what the diarizer gave its own and
// returns the allocations of that call while counting: the timeline's share.
std::size_t replay(tessaro::DiarizerTimeline& twin, const tessaro::DiarizerTimelineUpdate& update, bool counting) {
    const tessaro::DiarizerPredictions& predictions = update.chunkResult.finalizedPredictions;
    if (!counting) {
        twin.addPredictions(predictions, {});
        return 0;
    }
    const std::size_t before = testsupport::countedAllocations;
    {
        const testsupport::CountingScope scope;
        twin.addPredictions(predictions, {});
    }
    return testsupport::countedAllocations - before;
}

std::size_t segmentCount(const tessaro::DiarizerTimeline& timeline) {
    std::size_t count = 0;
    for (const auto& [slot, speaker] : timeline.speakers()) count += speaker->finalizedSegments().size();
    return count;
}

void BM_StreamInTenthSeconds(benchmark::State& state) {
    const int minutes = static_cast<int>(state.range(0));
    const auto& audio = conversation(minutes);
    const double audioSeconds = minutes * 60.0;
    const std::int64_t chunkFrames = scripted().model->metadata().chunkSize;
    double total = 0, bare = 0, peakMiB = 0, allocationsPerStep = 0, bareAllocationsPerStep = 0, segmentsPerStep = 0;
    double timelineAllocationsPerStep = 0;
    for (auto _ : state) {
        auto streaming = diarizer();
        // Dropped after the counted minute, so that it stays out of the peak.
        std::optional<tessaro::DiarizerTimeline> twin(std::in_place, streaming->timeline()->config());
        std::size_t timelineAllocations = 0;
        double replaySeconds = 0;
        // Steady state: the second minute, once the first has filled the queues and the timeline.
        const std::size_t countFrom = 60 * 16000, countTo = 120 * 16000;
        std::size_t segmentsBefore = 0;
        std::int64_t stepsBefore = 0;
        const testsupport::HeapPeak heap;
        const auto start = Clock::now();
        for (std::size_t at = 0; at < audio.size(); at += pieceSamples) {
            const auto piece = std::span(audio).subspan(at, std::min(pieceSamples, audio.size() - at));
            if (at == countFrom) {
                segmentsBefore = segmentCount(*streaming->timeline());
                stepsBefore = streaming->framesFedToModel();
                testsupport::countedAllocations = 0;
            }
            const bool counted = at >= countFrom && at < countTo;
            std::optional<tessaro::DiarizerTimelineUpdate> update;
            if (counted) {
                const testsupport::CountingScope counting;
                update = streaming->process(piece, std::nullopt);
            } else {
                update = streaming->process(piece, std::nullopt);
            }
            if (update && twin) {
                const auto replayed = Clock::now();
                timelineAllocations += replay(*twin, *update, counted);
                replaySeconds += seconds(replayed);
            }
            if (at + pieceSamples == countTo) {
                const auto steps = static_cast<double>((streaming->framesFedToModel() - stepsBefore) / chunkFrames);
                timelineAllocationsPerStep = static_cast<double>(timelineAllocations) / steps;
                allocationsPerStep =
                    static_cast<double>(testsupport::countedAllocations.load() - timelineAllocations) / steps;
                segmentsPerStep =
                    static_cast<double>(segmentCount(*streaming->timeline()) - segmentsBefore) / steps;
                twin.reset();
            }
        }
        streaming->finalizeSession();
        total += seconds(start) - replaySeconds;
        peakMiB = std::max(peakMiB, static_cast<double>(heap.bytes()) / (1024.0 * 1024.0));
        const auto predictions = barePredictions(audio);
        bare += predictions.seconds;
        bareAllocationsPerStep = predictions.allocationsPerStep;
    }
    const double iterations = static_cast<double>(state.iterations());
    const double overhead = std::max(0.0, total - bare) / iterations;
    state.counters["total_s"] = total / iterations;
    state.counters["bare_predict_s"] = bare / iterations;
    state.counters["overhead_share_pct"] = overhead / audioSeconds * 100;
    state.counters["overhead_target_met"] = overhead / audioSeconds <= 0.003 ? 1 : 0;
    state.counters["allocs_per_step"] = allocationsPerStep;
    // Of those, the timeline's addPredictions (the new segments its update carries), as a twin timeline fed the
    // same makes.
    state.counters["timeline_allocs_per_step"] = timelineAllocationsPerStep;
    // Of those, the platform's prediction and the scripted model's own.
    state.counters["bare_predict_allocs_per_step"] = bareAllocationsPerStep;
    state.counters["new_segments_per_step"] = segmentsPerStep;
    // What the step allocates beyond the new segments: the target is none.
    state.counters["other_allocs_per_step"] = allocationsPerStep - timelineAllocationsPerStep;
    state.counters["counting_works"] =
        testsupport::allocationCountingWorks() && testsupport::HeapPeak::measuring() ? 1 : 0;
    // Compare the 60-minute figure with the 10-minute one: within 8 MiB.
    state.counters["peak_heap_mib"] = peakMiB;
}
BENCHMARK(BM_StreamInTenthSeconds)->Arg(10)->Arg(60)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
