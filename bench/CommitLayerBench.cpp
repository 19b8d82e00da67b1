// The punctuation commit layer over an hour of partial results, eight a second
// with a mark in every fifth and a callback set, against the hour itself
// (budget 0.05%); and its peak heap against a ten-minute run (within 1 MiB).
#include "engine/ASR/Shared/PunctuationCommitLayer.hpp"
#include "platform/runtime/ManualExecutor.hpp"
#include "tests/support/HeapPeak.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <string>

namespace {

constexpr int partialsPerSecond = 8;

// The growing uncommitted text of a recogniser, ending in a mark every fifth partial.
std::string partial(int index) {
    static const std::array<std::string_view, 5> words{"so", "we", "met", "at", "noon"};
    std::string text;
    for (int word = 0; word <= index % 5; ++word) {
        if (word > 0) text += ' ';
        text += words[static_cast<std::size_t>(word)];
    }
    if (index % 5 == 4) text += '.';
    return text;
}

void run(double seconds) {
    const auto timer = std::make_shared<platform::runtime::ManualExecutor>();
    const auto layer = tessaro::PunctuationCommitLayer::make(1.0, {".", "?", "!"}, true, timer);
    std::size_t updates = 0;
    layer->setUpdateCallback([&](const tessaro::CommitLayerUpdate&) { ++updates; });
    const int count = static_cast<int>(seconds) * partialsPerSecond;
    for (int index = 0; index < count; ++index) {
        layer->processPartialText(partial(index));
        timer->advance(1.0 / partialsPerSecond);
    }
    benchmark::DoNotOptimize(updates);
}

void BM_AnHourOfPartials(benchmark::State& state) {
    for (auto _ : state) run(3600);
    // Seconds per hour of partials over 36: the percentage of the hour.
    state.counters["share_of_hour_pct"] = benchmark::Counter(36.0 * static_cast<double>(state.iterations()),
                                                             benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AnHourOfPartials)->Unit(benchmark::kMillisecond);

void BM_PeakHeap(benchmark::State& state) {
    for (auto _ : state) {
        const testsupport::HeapPeak tenMinutes;
        run(600);
        const auto tenMinutesBytes = tenMinutes.bytes();
        const testsupport::HeapPeak hour;
        run(3600);
        state.counters["hour_minus_ten_minutes_KiB"] = static_cast<double>(hour.bytes() - tenMinutesBytes) / 1024.0;
    }
}
BENCHMARK(BM_PeakHeap)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
