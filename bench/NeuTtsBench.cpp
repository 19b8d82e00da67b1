// NeuTTS synthesis over scripted models that answer at once, beside its anchors in the same run:
// - syntheses of 100 and 1,000 tokens (2 s and 20 s of audio) as real-time factor, with the
//   heap's peak: the 1,000-token peak within 16 MiB of the 100-token one;
// - one top-k draw (k 50) over 150,000 logits, against one std::max_element pass (at most 2×);
// - seeding the decode state from 2 × 28 × 1,048,576 float32 values, against a memcpy of those
//   bytes (at most 2×).
#include "engine/TTS/Chatterbox/Pipeline/SplitMix64.hpp"
#include "engine/TTS/NeuTts/NeuTtsConstants.hpp"
#include "engine/TTS/NeuTts/NeuTtsSynthesizer.hpp"
#include "engine/ModelNames.hpp"
#include "tests/engine/TTS/NeuTts/NeuTtsFixture.hpp"
#include "tests/support/HeapPeak.hpp"
#include "tests/support/NeuTtsScriptedModels.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

using namespace tessaro;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
namespace scripted = testsupport::neutts;

namespace {

// `tokens` drawn: speech codes, the last one the end of speech.
NeuTtsModels scriptedSet(const testsupport::TemporaryFolder& folder, std::int64_t tokens) {
    scripted::Options options;
    options.vocabularySize = neutts_test::vocabularySize;
    options.fillCaches = false;
    // With tokens 100 the script gets 99 steps that score the speech code speechZero + 7 at 10
    // against -30, and the pushed step ends speech, so it holds exactly `tokens` steps; the
    // benchmarks only pass 2, 100 or 1,000.
    options.script.assign(static_cast<std::size_t>(tokens - 1), {{{neutts_test::speechZero + 7, 10.0F}}, -30.0F});
    options.script.push_back({{{neutts_test::endOfSpeech, 10.0F}}, -30.0F});
    scripted::writeBundles(folder.path(), options);
    // The reference files go into the same folder the bundles were written to, and repoDir points
    // the models at that folder.
    for (const auto& [file, json] : neutts_test::referenceFiles()) folder.write(file, json);
    NeuTtsModels models;
    models.prefill = platform::ml::MLModel::load(folder / ModelNames::NeuTts::prefillFile);
    models.decode = platform::ml::MLModel::load(folder / ModelNames::NeuTts::decodeFile);
    models.codec = platform::ml::MLModel::load(folder / ModelNames::NeuTts::codecFile);
    models.tokenizer = neutts_test::standardTokenizer();
    models.repoDir = folder.path();
    return models;
}

// The synthesizer and its models are built once, outside the timed loop, so loading is not counted
// in the real-time factor.
void BM_Synthesis(benchmark::State& state) {
    const std::int64_t tokens = state.range(0);
    const testsupport::TemporaryFolder folder;
    const NeuTtsSynthesizer synthesizer(scriptedSet(folder, tokens));
    double audioSeconds = 0;
    std::int64_t peak = 0;
    for (auto _ : state) {
        // Called before every synthesis, so each iteration starts the scripted models from the
        // same state.
        scripted::reset();
        // A fresh HeapPeak per iteration; the counter keeps the largest peak seen over all
        // iterations.
        const testsupport::HeapPeak heap;
        const auto result = synthesizer.synthesize("the bell rings twice", "emily", "neutral", 1.0F, 50, 7);
        // Audio is summed over iterations. For example, 100 tokens are 2 s of audio, so 10
        // iterations add 20 s.
        audioSeconds += static_cast<double>(result.samples.size()) / NeuTtsConstants::sampleRate;
        peak = std::max(peak, heap.bytes());
        benchmark::DoNotOptimize(result.samples.data());
    }
    // kIsRate divides the audio seconds by elapsed wall time (UseRealTime), and kInvert flips the
    // result. So 20 s of audio made in 1 s reports 0.05, and values below 1 are faster than real
    // time.
    state.counters["real_time_factor"] =
        benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["peak_heap_mib"] = static_cast<double>(peak) / (1024.0 * 1024.0);
    // Reports whether the heap was measured at all, so a peak of zero can be told apart from a
    // build that does not track it.
    state.counters["heap_measured"] = testsupport::HeapPeak::measuring() ? 1 : 0;
}
BENCHMARK(BM_Synthesis)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Seed 5 makes every call return the same 150,000 values, so the top-k draw and its max_element
// anchor scan identical input.
std::vector<float> logits() {
    std::mt19937 random(5);
    std::normal_distribution<float> normal(0.0F, 3.0F);
    std::vector<float> values(150000);
    for (auto& value : values) value = normal(random);
    return values;
}

void BM_SampleTopK50Of150000(benchmark::State& state) {
    const auto values = logits();
    // The generator lives across iterations, so each draw consumes fresh random numbers, while the
    // whole sequence repeats from run to run.
    SplitMix64 rng(3);
    for (auto _ : state) {
        benchmark::DoNotOptimize(NeuTtsSynthesizer::sampleTopK(values, 50, 1.0F, std::nullopt, rng));
    }
}
BENCHMARK(BM_SampleTopK50Of150000);

void BM_MaxElementOf150000(benchmark::State& state) {
    const auto values = logits();
    for (auto _ : state) benchmark::DoNotOptimize(std::max_element(values.begin(), values.end()));
}
BENCHMARK(BM_MaxElementOf150000);

// Each cache is a flat float32 array of scripted::cacheElements values set to 0.5. It is used both
// for seeding and for the memcpy anchor.
std::shared_ptr<MLMultiArray> cache() {
    auto array = MLMultiArray::make({scripted::cacheElements}, MLMultiArrayDataType::float32);
    std::fill_n(array->storage<float>().data(), scripted::cacheElements, 0.5F);
    return array;
}

void BM_SeedStateFromFloat32(benchmark::State& state) {
    const testsupport::TemporaryFolder folder;
    // Two steps are the shortest script and suffice here, since only the decode model is needed to
    // make a state.
    const auto models = scriptedSet(folder, 2);
    const auto decodeState = models.decode->makeState();
    const auto keys = cache();
    const auto values = cache();
    for (auto _ : state) NeuTtsSynthesizer::seedState(*decodeState, *keys, *values);
    // Counts both arrays, 2 × byteCount per iteration, the same byte count as the memcpy anchor,
    // so their throughputs compare directly.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(2 * keys->byteCount()));
}
BENCHMARK(BM_SeedStateFromFloat32)->Unit(benchmark::kMillisecond);

void BM_MemcpyFloat32Caches(benchmark::State& state) {
    const auto keys = cache();
    const auto values = cache();
    // Keys and values are copied back to back into one buffer sized for both.
    std::vector<char> target(2 * keys->byteCount());
    for (auto _ : state) {
        std::memcpy(target.data(), keys->dataPointer(), keys->byteCount());
        std::memcpy(target.data() + keys->byteCount(), values->dataPointer(), values->byteCount());
        benchmark::DoNotOptimize(target.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(target.size()));
}
BENCHMARK(BM_MemcpyFloat32Caches)->Unit(benchmark::kMillisecond);

}  // namespace
