// The LuxTTS synthesis pass's hot paths.
//
// BM_LuxTtsPromptMel: LuxTtsMelExtractor::extract of a 5 s prompt at 24 kHz,
// and in the same run AudioMelSpectrogram set up alike (24000 Hz, 100 bands,
// nFFT 1024, hop 256, window 1024, periodic, no pre-emphasis) on the same
// audio. Target: ratio at most 1.5.
//
// BM_LuxTtsPass: one pass with a 5 s prompt and G = 555 generated frames over
// the scripted models of the test support. The models' bare predictions on
// the same inputs (one encoder call, four decoder steps, one vocoder call) are
// timed in the same run and subtracted. Target: speedup (the 5.9 s rendered
// over the rest) at least 100.

#include "engine/Shared/AudioMelSpectrogram.hpp"
#include "engine/TTS/LuxTTS/LuxTtsMelExtractor.hpp"
#include "engine/TTS/LuxTTS/LuxTtsSynthesizer.hpp"
#include "tests/support/LuxTtsScriptedModels.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <random>

namespace {

using namespace tessaro;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

std::vector<float> noise(std::size_t count) {
    std::mt19937 generator(5);
    std::uniform_real_distribution<float> uniform(-0.3f, 0.3f);
    std::vector<float> samples(count);
    for (float& sample : samples) sample = uniform(generator);
    return samples;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_LuxTtsPromptMel(benchmark::State& state) {
    const std::vector<float> audio = noise(120000);
    LuxTtsMelExtractor extractor;
    AudioMelSpectrogram alike(24000, 100, 1024, 256, 1024, 0.0f, 1, 1e-7f, AudioMelSpectrogram::LogFloorMode::clamped,
                              true);
    double luxSeconds = 0;
    double alikeSeconds = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(extractor.extract(audio));
        luxSeconds += secondsSince(start);
        start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(alike.computeFlat(audio));
        alikeSeconds += secondsSince(start);
    }
    const auto runs = static_cast<double>(state.iterations());
    state.counters["luxtts_ms"] = luxSeconds / runs * 1e3;
    state.counters["alike_ms"] = alikeSeconds / runs * 1e3;
    state.counters["ratio"] = luxSeconds / alikeSeconds;
}
BENCHMARK(BM_LuxTtsPromptMel)->Unit(benchmark::kMillisecond)->UseRealTime();

std::shared_ptr<MLMultiArray> floats(const platform::ml::MLShape& shape) {
    return MLMultiArray::make(shape, MLMultiArrayDataType::float32);
}

// One encoder call, four decoder steps and one vocoder call on inputs shaped as the pass's.
double barePredictions(LuxTtsModelStore& store) {
    const auto encoderInputs = platform::ml::MLDictionaryFeatureProvider(platform::ml::multiArrayFeatures(
        {{"tokens", MLMultiArray::make({1, 256}, MLMultiArrayDataType::int32)}, {"padding_mask", floats({1, 256})}}));
    const auto decoderInputs = platform::ml::MLDictionaryFeatureProvider(platform::ml::multiArrayFeatures(
        {{"t", floats({1})},
         {"x", floats({1, 1024, 100})},
         {"text_condition", floats({1, 1024, 100})},
         {"speech_condition", floats({1, 1024, 100})},
         {"guidance_scale", floats({1})},
         {"padding_mask", floats({1, 1024})}}));
    const auto vocoderInputs =
        platform::ml::MLDictionaryFeatureProvider(platform::ml::multiArrayFeatures({{"mel", floats({1, 100, 555})}}));
    const auto encoder = store.textEncoder();
    const auto decoder = store.fmDecoder();
    const auto vocoder = store.vocoder(555);
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(encoder->prediction(encoderInputs));
    for (int step = 0; step < 4; ++step) benchmark::DoNotOptimize(decoder->prediction(decoderInputs));
    benchmark::DoNotOptimize(vocoder->prediction(vocoderInputs));
    return secondsSince(start);
}

void BM_LuxTtsPass(benchmark::State& state) {
    const testsupport::TemporaryFolder root;
    testsupport::luxtts::writeRepository(root / "luxtts", {"gpu"});
    auto store = std::make_shared<LuxTtsModelStore>(root.path(), "gpu");
    store->loadIfNeeded();
    store->vocoder(555);
    const LuxTtsSynthesizer synthesizer(AppLogger("LuxTtsSynthesizer"), store);
    // 469 prompt frames; 11 prompt and 13 text tokens give 555 generated frames.
    const std::vector<float> prompt = noise(120000);
    const std::vector<std::int64_t> promptIds(11, 3), textIds(13, 4);
    double passSeconds = 0;
    double predictionSeconds = 0;
    std::int64_t samples = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto result = synthesizer.synthesize(promptIds, textIds, prompt, 1.0f, 42);
        passSeconds += secondsSince(start);
        samples = static_cast<std::int64_t>(result.samples.size());
        predictionSeconds += barePredictions(*store);
        testsupport::luxtts::reset();
    }
    const auto runs = static_cast<double>(state.iterations());
    const double rest = (passSeconds - predictionSeconds) / runs;
    state.counters["pass_ms"] = passSeconds / runs * 1e3;
    state.counters["predictions_ms"] = predictionSeconds / runs * 1e3;
    state.counters["rest_ms"] = rest * 1e3;
    state.counters["rendered_s"] = static_cast<double>(samples) / 48000.0;
    state.counters["speedup"] = (static_cast<double>(samples) / 48000.0) / rest;
}
BENCHMARK(BM_LuxTtsPass)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
