// Speculative blank skipping against the per-frame loop, on the same audio in
// the same run: an hour whose frames are 80% blank (2 s of speech, then 8 s
// of pause) and an hour of dense speech, in 20 ms blocks with `finish` every
// 30 s, production sizes (K 8, 13,088 logits), B3 as the drain path, a
// 1,000-term vocabulary and blank rescue off. The models' bare predictions are
// timed in the same run and subtracted. Targets: decoder calls per second of
// audio reported for both, speculation's at most 0.5 of the loop's on the
// mostly blank hour; overhead outside the models at most 0.3% of the audio
// time; latency from the process call that completes a chunk to its partial
// callback at most 1% of the chunk; peak anonymous memory after the hour
// within 8 MiB of ten minutes. `selectToken` with the candidates of 1,000 terms
// over 13,088 logits at most 2 times a plain arg-max of them; `candidates()`
// recomputed only after an emission (count reported).

#include "bench/AnonymousMemoryPeak.hpp"
#include "bench/NemotronMultilingualProduction.hpp"
#include "engine/ASR/Parakeet/Streaming/Nemotron/NemotronTensors.hpp"
#include "platform/foundation/Environment.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <algorithm>
#include <random>

namespace {

using tessaro::StreamingNemotronMultilingualAsrManager;
using platform::foundation::ScopedEnvironment;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t blockSamples = 320;         // 20 ms
constexpr std::int64_t finishSamples = 30 * 16000;  // 30 s
constexpr double chunkSeconds = 1.12;
constexpr std::int64_t blank = 13087;
constexpr int termCount = 1000;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// "baa", "bab", …: a lower-case word per id, never a language tag.
std::string word(std::int64_t id) {
    std::string text;
    for (std::int64_t rest = id + 26 * 26; rest > 0; rest /= 26) text.insert(text.begin(), char('a' + rest % 26));
    return text;
}

// Every id a "▁" word piece, but the language tags; the blank has none.
const std::map<std::int64_t, std::string>& vocabulary() {
    static const auto pieces = [] {
        std::map<std::int64_t, std::string> map;
        for (std::int64_t id = 0; id < blank; ++id) map[id] = "\u2581" + word(id);
        map[40] = "<de>";
        map[41] = "<fr>";
        map[42] = "<en>";
        return map;
    }();
    return pieces;
}

// Two-word terms over seeded ids, so a term starts at most ids once.
std::vector<tessaro::CustomVocabularyTerm> terms() {
    std::mt19937 random(7);
    std::vector<tessaro::CustomVocabularyTerm> list;
    for (int index = 0; index < termCount; ++index) {
        const auto first = 100 + static_cast<std::int64_t>(random() % 12000);
        const auto second = 100 + static_cast<std::int64_t>(random() % 12000);
        list.push_back({word(first) + " " + word(second)});
    }
    return list;
}

// A token every 4 frames while speaking; `speechShare` of each 10 s is speech.
testsupport::FrameScript speech(double seconds, double speechShare) {
    const auto frames = static_cast<std::int64_t>(seconds / chunkSeconds + 2) * bench::multilingualFramesPerChunk;
    const std::int64_t period = 125;  // 10 s of 80 ms frames
    const auto spoken = static_cast<std::int64_t>(speechShare * period);
    std::mt19937 random(11);
    testsupport::FrameScript script;
    for (std::int64_t frame = 0; frame < frames; frame += 4) {
        if (frame % period >= spoken) continue;
        const std::vector<std::int64_t> token{100 + static_cast<std::int64_t>(random() % 12000)};
        script[{0, frame}] = token;
        script[{1, frame}] = token;
    }
    return script;
}

struct Run {
    double seconds = 0;
    double bare = 0;
    double peak = 0;
    double maxLatency = 0;
    double meanLatency = 0;
    std::int64_t decodeCalls = 0;
};

// `minutes` of audio through a fresh recogniser over a fresh folder.
Run stream(std::int64_t minutes, double speechShare, bool speculate, const std::string& name) {
    const ScopedEnvironment switched("TESSARO_ENABLE_SMART_SPECULATIVE",
                                     speculate ? std::nullopt : std::optional<std::string>("0"));
    const testsupport::TemporaryFolder temporary;
    auto options = bench::multilingualProduction({"decoder", "joint_noencproj_batched", "decoder_joint_noencproj"},
                                                 speech(static_cast<double>(minutes) * 60, speechShare), name);
    options.projection = true;
    testsupport::writeMultilingualScriptedFolder(temporary / "models", options, vocabulary());
    const auto audio = bench::multilingualSignal(blockSamples);
    StreamingNemotronMultilingualAsrManager manager;
    manager.loadModels(temporary / "models");
    manager.setCustomVocabulary(terms());
    Run run;
    double latencySum = 0;
    std::int64_t callbacks = 0;
    Clock::time_point calledAt;
    manager.setPartialCallback([&](const std::string&) {
        const double latency = since(calledAt);
        run.maxLatency = std::max(run.maxLatency, latency);
        latencySum += latency;
        ++callbacks;
    });
    const auto decodeCalls = [&] {
        std::int64_t calls = 0;
        for (const auto* role : {"decoder", "batched", "b3"}) calls += testsupport::scriptedCallCount(name, role);
        return calls;
    };
    const auto callsBefore = decodeCalls();
    bench::AnonymousMemoryPeak memory;
    const std::int64_t blocks = minutes * 60 * 16000 / blockSamples;
    const auto start = Clock::now();
    for (std::int64_t index = 0; index < blocks; ++index) {
        calledAt = Clock::now();
        benchmark::DoNotOptimize(manager.process(audio));
        if ((index + 1) * blockSamples % finishSamples == 0) benchmark::DoNotOptimize(manager.finish());
    }
    run.seconds = since(start);
    run.peak = memory.mebibytes();
    run.decodeCalls = decodeCalls() - callsBefore;
    run.meanLatency = callbacks ? latencySum / static_cast<double>(callbacks) : 0;
    run.bare = bench::multilingualBarePredictionSeconds(temporary / "models", options);
    return run;
}

void report(benchmark::State& state, const std::string& prefix, const Run& run, double audioSeconds) {
    state.counters[prefix + "decode_calls_per_s"] = static_cast<double>(run.decodeCalls) / audioSeconds;
    state.counters[prefix + "overhead_share_pct"] = 100.0 * (run.seconds - run.bare) / audioSeconds;
    state.counters[prefix + "latency_max_share_pct"] = 100.0 * run.maxLatency / chunkSeconds;
    state.counters[prefix + "latency_mean_share_pct"] = 100.0 * run.meanLatency / chunkSeconds;
    state.counters[prefix + "peak_anon_MiB"] = run.peak;
}

void BM_NemotronSpeculation(benchmark::State& state) {
    const std::int64_t minutes = state.range(0);
    const double speechShare = static_cast<double>(state.range(1)) / 100.0;
    const ScopedEnvironment noRescue("TESSARO_DISABLE_BLANK_RESCUE", "1");
    const std::string name = "spec-" + std::to_string(minutes) + "-" + std::to_string(state.range(1));
    Run speculative;
    Run loop;
    for (auto _ : state) {
        speculative = stream(minutes, speechShare, true, name + "-on");
        loop = stream(minutes, speechShare, false, name + "-off");
    }
    const double audioSeconds = static_cast<double>(minutes) * 60.0;
    report(state, "spec_", speculative, audioSeconds);
    report(state, "loop_", loop, audioSeconds);
    state.counters["calls_spec_over_loop"] =
        static_cast<double>(speculative.decodeCalls) / static_cast<double>(std::max<std::int64_t>(1, loop.decodeCalls));
}
BENCHMARK(BM_NemotronSpeculation)
    ->ArgNames({"minutes", "speech_pct"})
    ->Args({10, 20})
    ->Args({60, 20})
    ->Args({10, 100})
    ->Args({60, 100})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// Reaches the recogniser's token choice.
class Chooser : public StreamingNemotronMultilingualAsrManager {
public:
    using StreamingNemotronMultilingualAsrManager::selectToken;
    std::int64_t candidateComputations() const {
        return vocabularyBias_ ? vocabularyBias_->candidateComputations() : -1;
    }
};

void BM_NemotronBiasedChoice(benchmark::State& state) {
    const testsupport::TemporaryFolder temporary;
    auto options = bench::multilingualProduction({"decoder", "joint_noencproj_batched", "decoder_joint_noencproj"},
                                                 {}, "choice");
    options.projection = true;
    testsupport::writeMultilingualScriptedFolder(temporary / "models", options, vocabulary());
    Chooser chooser;
    chooser.loadModels(temporary / "models");
    chooser.setCustomVocabulary(terms());
    const auto logits = platform::ml::MLMultiArray::make({1, 1, 1, blank + 1}, platform::ml::MLMultiArrayDataType::float32);
    std::mt19937 random(3);
    std::normal_distribution<float> normal;
    for (auto& value : logits->storage<float>()) value = normal(random);
    const int rounds = 20000;
    const auto time = [&](auto&& choose) {
        double best = 1e9;
        for (int repeat = 0; repeat < 5; ++repeat) {
            const auto start = Clock::now();
            for (int round = 0; round < rounds; ++round) benchmark::DoNotOptimize(choose());
            best = std::min(best, since(start));
        }
        return best / rounds;
    };
    double plain = 0;
    double biased = 0;
    for (auto _ : state) {
        plain = time([&] { return tessaro::NemotronTensors::argmax(*logits, "logits"); });
        biased = time([&] { return chooser.selectToken(*logits); });
    }
    state.counters["plain_argmax_us"] = plain * 1e6;
    state.counters["select_token_us"] = biased * 1e6;
    state.counters["select_over_plain"] = biased / plain;
    state.counters["candidate_computations"] = static_cast<double>(chooser.candidateComputations());
}
BENCHMARK(BM_NemotronBiasedChoice)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
