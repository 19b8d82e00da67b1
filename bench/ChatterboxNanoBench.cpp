// Chatterbox Nano syntheses of 50 and 450 speech tokens after a 40-token voice
// prompt in each output capacity, over scripted models that answer at once,
// reported as real-time factor, beside their anchors in the same run:
// - per token: two stable sorts and two exp passes over 6,563 values (the
//   sampler at 0.8 / 1000 / 0.95 / 1.2 and the step embedding should stay
//   within 3 times it);
// - per synthesis: a memcpy of the key/value cache bytes, the synthesis's
//   Gaussian draws in a plain loop, and the per-token anchor times the tokens
//   (the synthesis should stay within 1.3 times their sum);
// - the peak anonymous memory of each synthesis (450 tokens within 16 MiB of 50).
#include "bench/AnonymousMemoryPeak.hpp"
#include "bench/HeapKeepsPages.hpp"
#include "engine/TTS/Chatterbox/Nano/ChatterboxNanoConstants.hpp"
#include "engine/TTS/Chatterbox/Nano/ChatterboxNanoModels.hpp"
#include "engine/TTS/Chatterbox/Nano/ChatterboxNanoSynthesizer.hpp"
#include "tests/support/ChatterboxScriptedModels.hpp"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <numeric>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace cb = testsupport::chatterbox;
namespace C = tessaro::ChatterboxNanoConstants;
using tessaro::ChatterboxNanoModels;
using tessaro::ChatterboxNanoOutputCapacity;
using tessaro::ChatterboxNanoSynthesizer;

constexpr std::int64_t promptTokens = 40;
constexpr std::size_t vocab = C::outputVocabSize;

// The cache and the decode state are tens of megabytes per synthesis: kept in
// the heap once touched, so that the synthesis pays no fresh pages the
// anchor's buffers never need.
const bool heapKeepsPages = bench::keepHeapPages();

// Both capacities' model sets in a temporary folder, removed when the program ends.
class ModelFolder {
public:
    ModelFolder() : root_(fs::temp_directory_path() / ("chatterbox-nano-bench-" + std::to_string(getpid()))) {
        cb::ModelOptions options;
        options.record = false;
        const auto repoDir = root_ / "chatterbox-nano";
        cb::nano::writeModels(repoDir, false, options);
        cb::nano::writeModels(repoDir, true, options);
        cb::nano::writeAuxFiles(repoDir, promptTokens);
        for (const auto capacity : tessaro::allChatterboxNanoOutputCapacities) {
            models_.push_back(std::make_shared<const ChatterboxNanoModels>(ChatterboxNanoModels::load(root_, capacity, {})));
        }
    }
    ~ModelFolder() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    const std::shared_ptr<const ChatterboxNanoModels>& models(std::int64_t capacity) const {
        return models_.at(static_cast<std::size_t>(capacity));
    }

private:
    fs::path root_;
    std::vector<std::shared_ptr<const ChatterboxNanoModels>> models_;
};

const std::shared_ptr<const ChatterboxNanoModels>& models(std::int64_t capacity) {
    static const ModelFolder folder;
    return folder.models(capacity);
}

// `tokens` speech tokens, then the end of speech.
void script(std::int64_t tokens) {
    cb::Script script;
    for (std::int64_t i = 0; i < tokens; ++i) script.tokens.push_back(static_cast<int>(i % 2 == 0 ? 100 + i : 7));
    cb::ChatterboxScriptedModels::script(0, script);
}

ChatterboxNanoSynthesizer::Result synthesize(std::int64_t capacity) {
    return ChatterboxNanoSynthesizer(models(capacity))
        .synthesize("a", C::temperature, C::topK, C::topP, C::repetitionPenalty, 42);
}

void BM_Synthesis(benchmark::State& state) {
    const auto tokens = state.range(0);
    const auto capacity = state.range(1);
    script(tokens);
    // Two runs map the large buffers: the first also leaves the scripted vocoder's
    // lasting sine table among them, so the second settles where each buffer goes.
    for (int run = 0; run < 2; ++run) synthesize(capacity);
    double decodeSeconds = 0;
    double peak = 0;
    for (auto _ : state) {
        bench::AnonymousMemoryPeak memory;
        const auto result = synthesize(capacity);
        peak = std::max(peak, memory.mebibytes());
        decodeSeconds += result.decodeSeconds / static_cast<double>(result.drawnTokenCount);
        if (result.speechTokenCount != tokens + C::silenceTokenCount) state.SkipWithError("the script was not followed");
    }
    const double audioSeconds = static_cast<double>(tokens + C::silenceTokenCount) * 2 * 480 / 24000;
    const auto runs = static_cast<double>(state.iterations());
    // Seconds of work per second of audio.
    state.counters["rtf"] = benchmark::Counter(runs * audioSeconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["decode_us_per_token"] = decodeSeconds / runs * 1e6;
    state.counters["peak_MiB"] = peak;
}

void perTokenAnchor(std::vector<float>& values, std::vector<float>& sorted, std::vector<std::int32_t>& order) {
    sorted = values;
    std::stable_sort(sorted.begin(), sorted.end(), std::greater<>());
    for (int pass = 0; pass < 2; ++pass) {
        const float m = *std::max_element(values.begin(), values.end());
        for (float& x : values) x = std::exp(x - m);
    }
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::int32_t a, std::int32_t b) {
        return values[static_cast<std::size_t>(a)] > values[static_cast<std::size_t>(b)];
    });
}

std::vector<float> anchorLogits() {
    std::vector<float> values(vocab);
    for (std::size_t i = 0; i < vocab; ++i) values[i] = static_cast<float>(i * 37 % 101) / 10.0F;
    return values;
}

void BM_PerTokenAnchor(benchmark::State& state) {
    const auto logits = anchorLogits();
    std::vector<float> values(vocab);
    std::vector<float> sorted(vocab);
    std::vector<std::int32_t> order(vocab);
    for (auto _ : state) {
        values = logits;
        perTokenAnchor(values, sorted, order);
        benchmark::DoNotOptimize(order.data());
    }
}

// A memcpy of both caches, the synthesis's Gaussian draws in a plain loop and
// the per-token anchor once per token.
void BM_SynthesisAnchor(benchmark::State& state) {
    const auto tokens = state.range(0);
    const auto melFrames = state.range(1) == 0 ? C::melFrameBucket : 2 * C::melFrameBucket;
    const std::size_t cacheBytes = 2 * C::layerCount * C::layerStateElements * sizeof(std::uint16_t);
    std::vector<char> source(cacheBytes, 1);
    std::vector<char> target(cacheBytes);
    const auto draws = static_cast<std::size_t>(2 * 80 * 2 * (promptTokens + tokens + C::silenceTokenCount) +
                                                C::hiftHarmonics * melFrames * C::samplesPerMelFrame);
    std::vector<float> noise(draws);
    const auto logits = anchorLogits();
    std::vector<float> values(vocab);
    std::vector<float> sorted(vocab);
    std::vector<std::int32_t> order(vocab);
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), cacheBytes);
        std::uint64_t seed = 42;
        const auto next = [&seed] {
            seed += 0x9E3779B97F4A7C15ULL;
            std::uint64_t z = seed;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
            return static_cast<double>((z ^ (z >> 31)) >> 11) * 0x1.0p-53;
        };
        for (float& value : noise) {
            const double u1 = next();
            const double u2 = next();
            value = static_cast<float>(std::sqrt(-2.0 * std::log(std::max(u1, 1e-12))) *
                                       std::cos(2.0 * std::numbers::pi * u2));
        }
        for (std::int64_t token = 0; token < tokens; ++token) {
            values = logits;
            perTokenAnchor(values, sorted, order);
        }
        benchmark::DoNotOptimize(target.data());
        benchmark::DoNotOptimize(noise.data());
        benchmark::DoNotOptimize(order.data());
    }
}

}  // namespace

// The second argument is the capacity: 0 standard, 1 extended.
BENCHMARK(BM_PerTokenAnchor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Synthesis)->ArgsProduct({{50, 450}, {0, 1}})->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SynthesisAnchor)->ArgsProduct({{50, 450}, {0, 1}})->Iterations(3)->Unit(benchmark::kMillisecond);
