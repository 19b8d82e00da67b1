// The Cohere Transcribe recogniser's hot paths.
//
// BM_CohereMelWindow: CohereMelSpectrogram::compute of one 35 s window, and in
// the same run AudioMelSpectrogram::computeFlat with the same transform size,
// hop and bands on the same audio. Target: ratio at most 1.2.
//
// BM_CohereTranscribeLong: transcribeLong of 10 and 60 minutes over the
// scripted encoder and decoder of the test support. The scripted models' bare
// predictions (as many encoder calls and decoder steps, replayed on their own)
// are timed in the same run and subtracted. Targets: the rest at most 0.3% of
// the audio's duration (rest_fraction); the peak heap beyond the caller's
// samples for the hour within 16 MiB of the ten minutes.

#include "engine/ASR/Cohere/CoherePipeline.hpp"
#include "engine/Shared/AudioMelSpectrogram.hpp"
#include "tests/support/CohereScriptedModels.hpp"
#include "tests/support/HeapPeak.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <random>

namespace {

using namespace tessaro;
using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

CohereMelSpectrogram::Config cohereConfig() { return {16000, 400, 160, 128, 0.0f, 8000.0f, 0.97f, 2.0f, 0x1p-24f, 1e-5f}; }

std::vector<float> noise(std::size_t count) {
    std::mt19937 generator(3);
    std::uniform_real_distribution<float> uniform(-0.3f, 0.3f);
    std::vector<float> samples(count);
    for (float& sample : samples) sample = uniform(generator);
    return samples;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_CohereMelWindow(benchmark::State& state) {
    const std::vector<float> audio = noise(560000);
    CohereMelSpectrogram cohere(cohereConfig());
    AudioMelSpectrogram flat(16000, 128, 512, 160, 400, 0.97f, 1, 0x1p-24f);
    double cohereSeconds = 0;
    double flatSeconds = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(cohere.compute(audio));
        cohereSeconds += secondsSince(start);
        start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(flat.computeFlat(audio));
        flatSeconds += secondsSince(start);
    }
    const auto runs = static_cast<double>(state.iterations());
    state.counters["cohere_ms"] = cohereSeconds / runs * 1e3;
    state.counters["flat_ms"] = flatSeconds / runs * 1e3;
    state.counters["ratio"] = cohereSeconds / flatSeconds;
}
BENCHMARK(BM_CohereMelWindow)->Unit(benchmark::kMillisecond)->UseRealTime();

// Replays `encoderCalls` encoder predictions and `decoderSteps` decoder steps
// (caches chained, as the pipeline does) and returns their time.
double barePredictions(const CoherePipeline::LoadedModels& models, std::size_t encoderCalls, std::size_t decoderSteps) {
    auto features = MLMultiArray::make({1, 128, 3500}, MLMultiArrayDataType::float32);
    auto length = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
    length->setValue(0, 3500);
    const MLDictionaryFeatureProvider encoderInputs(
        platform::ml::multiArrayFeatures({{"input_features", features}, {"feature_length", length}}));
    const auto start = std::chrono::steady_clock::now();
    std::shared_ptr<MLMultiArray> hidden;
    for (std::size_t call = 0; call < encoderCalls; ++call) {
        hidden = models.encoder->prediction(encoderInputs)->featureValue("hidden_states")->multiArrayValue();
    }
    std::map<std::string, std::shared_ptr<MLMultiArray>> arrays{
        {"input_id", MLMultiArray::make({1, 1}, MLMultiArrayDataType::int32)},
        {"position_id", MLMultiArray::make({1, 1}, MLMultiArrayDataType::int32)},
        {"encoder_hidden_states", hidden},
        {"cross_attention_mask", MLMultiArray::make({1, 1, 1, 438}, MLMultiArrayDataType::float16)},
        {"attention_mask", MLMultiArray::make({1, 1, 1, 108}, MLMultiArrayDataType::float16)}};
    for (int layer = 0; layer < 8; ++layer) {
        for (const std::string kind : {"k_cache_", "v_cache_"}) {
            arrays[kind + std::to_string(layer)] = MLMultiArray::make({1, 8, 108, 128}, MLMultiArrayDataType::float16);
        }
    }
    for (std::size_t step = 0; step < decoderSteps; ++step) {
        arrays["position_id"]->setValue(0, static_cast<double>(step % 108));
        const auto outputs = models.decoder->prediction(MLDictionaryFeatureProvider(platform::ml::multiArrayFeatures(arrays)));
        for (int layer = 0; layer < 8; ++layer) {
            for (const std::string kind : {"k_cache_", "v_cache_"}) {
                const std::string name = kind + std::to_string(layer);
                arrays[name] = outputs->featureValue(name + "_out")->multiArrayValue();
            }
        }
    }
    return secondsSince(start);
}

// Twenty words a window, the first four of each repeating the last four of the one before.
std::map<int, float> twentyWordsAWindow(int window, int step) {
    const int index = step - 9;
    if (index < 0 || index >= 20) return {{3, 5.0f}};
    return {{1000 + (window * 16 + index) % 8000, 5.0f}};
}

void BM_CohereTranscribeLong(benchmark::State& state) {
    const std::int64_t minutes = state.range(0);
    const testsupport::TemporaryFolder folder;
    testsupport::CohereBundleOptions options;
    options.record = false;
    testsupport::writeCohereModels(folder.path(), options, R"({"20": "\u2581one", "21": "\u2581two"})");
    const auto models = CoherePipeline::loadModels(folder.path(), folder.path(), folder.path(),
                                                   CoherePipeline::DecoderVariant::v2,
                                                   platform::ml::MLComputeUnits::cpuOnly);
    const std::vector<float> audio = noise(static_cast<std::size_t>(minutes) * 60 * 16000);
    CoherePipeline pipeline(std::make_shared<CohereMelSpectrogram>(cohereConfig()));
    double total = 0;
    double bare = 0;
    double peak = 0;
    if (!testsupport::HeapPeak::measuring()) {
        state.SkipWithError("the allocation hooks are not linked");
        return;
    }
    for (auto _ : state) {
        testsupport::CohereScriptedModels::reset();
        testsupport::CohereScriptedModels::script(0, twentyWordsAWindow);
        const testsupport::HeapPeak memory;
        const auto start = std::chrono::steady_clock::now();
        const auto result = pipeline.transcribeLong(audio, models, CohereAsrConfig::Language::english, 40, 1.0f, 0);
        total = secondsSince(start);
        peak = static_cast<double>(memory.bytes()) / (1024.0 * 1024.0);
        benchmark::DoNotOptimize(result);
        bare = barePredictions(models, testsupport::CohereScriptedModels::encoderCallCount(),
                               testsupport::CohereScriptedModels::decoderStepCount());
    }
    const double audioSeconds = static_cast<double>(minutes) * 60.0;
    state.counters["audio_s"] = audioSeconds;
    state.counters["total_s"] = total;
    state.counters["bare_predictions_s"] = bare;
    state.counters["rest_fraction"] = (total - bare) / audioSeconds;
    state.counters["peak_beyond_samples_MiB"] = peak;
    testsupport::CohereScriptedModels::reset();
}
BENCHMARK(BM_CohereTranscribeLong)->Arg(10)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
