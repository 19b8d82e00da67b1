// ctcBeamSearch over a ten-minute matrix (7,500 frames of 80 ms, 1,025 classes,
// blank 1,024, a token every three frames or so), beam 16, 20 candidates per
// frame, without and with a bigram model of the vocabulary's words.
// Target: the whole search at most 0.5 % of the audio time (3 s), and the
// last minute's frames at most 1.5 times the first minute's ("last_over_first",
// from the same matrix cut to one and to ten minutes).

#include "engine/ASR/Parakeet/SlidingWindow/CTC/ARPALanguageModel.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/CTC/CtcDecoder.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>

namespace {

using namespace tessaro;

constexpr std::size_t classes = 1025;
constexpr std::int64_t blankId = 1024;
constexpr std::size_t framesPerMinute = 750;

CtcVocabulary vocabulary() {
    CtcVocabulary result;
    for (std::int64_t id = 0; id < blankId; ++id) {
        result[id] = (id % 3 == 0 ? "\u2581" : "") + std::string("p") + std::to_string(id);
    }
    return result;
}

// Log-softmax-like rows: the emitted class (or blank) near 0, a few runners-up, the rest low.
CtcFrames matrix(std::size_t frames) {
    CtcFrames result(frames, std::vector<float>(classes));
    std::uint32_t state = 7;
    auto next = [&state] { return state = state * 1664525u + 1013904223u; };
    for (std::size_t t = 0; t < frames; ++t) {
        auto& row = result[t];
        for (auto& v : row) v = -12.0f - static_cast<float>(next() % 1000) / 250.0f;
        const bool emits = next() % 3 == 0;
        const std::size_t best = emits ? next() % blankId : static_cast<std::size_t>(blankId);
        for (int k = 0; k < 4; ++k) row[next() % blankId] = -3.0f - static_cast<float>(k);
        row[best] = -0.2f;
        if (emits) row[blankId] = -2.0f;
    }
    return result;
}

ARPALanguageModel languageModel(const CtcVocabulary& vocabulary) {
    ARPALanguageModel lm;
    std::uint32_t state = 3;
    for (const auto& [id, text] : vocabulary) {
        const auto word = text.starts_with("\u2581") ? text.substr(3) : text;
        lm.setUnigram(word, {-5.0f - static_cast<float>(id % 7), -0.5f});
        for (int k = 0; k < 8; ++k) {
            state = state * 1664525u + 1013904223u;
            lm.setBigram(word, "p" + std::to_string(state % blankId), {-2.0f, 0});
        }
    }
    return lm;
}

double seconds(const CtcFrames& frames, const CtcVocabulary& vocabulary, const ARPALanguageModel* lm) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(ctcBeamSearch(frames, vocabulary, lm, 16, 0.5f, 1.0f, blankId, 20));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_TenMinutes(benchmark::State& state, bool withLanguageModel) {
    static const auto words = vocabulary();
    static const auto full = matrix(10 * framesPerMinute);
    static const auto lm = languageModel(words);
    const CtcFrames firstMinute(full.begin(), full.begin() + framesPerMinute);
    const CtcFrames nineMinutes(full.begin(), full.begin() + 9 * framesPerMinute);
    const auto* model = withLanguageModel ? &lm : nullptr;
    double best = 1e9;
    double bestFirst = 1e9;
    double bestNine = 1e9;
    for (auto _ : state) {
        best = std::min(best, seconds(full, words, model));
        bestFirst = std::min(bestFirst, seconds(firstMinute, words, model));
        bestNine = std::min(bestNine, seconds(nineMinutes, words, model));
    }
    state.counters["audio_fraction_pct"] = best / 600.0 * 100.0;
    state.counters["last_over_first"] = (best - bestNine) / bestFirst;
}
BENCHMARK_CAPTURE(BM_TenMinutes, no_lm, false)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(BM_TenMinutes, with_lm, true)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
