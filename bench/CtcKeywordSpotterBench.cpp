// Keyword spotting over one hour of audio, as fractions of the audio time:
// - spotKeywordsFromLogProbs with 1,000 terms of 5 to 8 tokens over a one-hour
//   matrix (45,000 frames of 80 ms, 1,025 classes): at most 0.25 % (9 s);
// - log-probability inference of one hour of level-coded audio with the scripted
//   model pair, less the bare predictions of the same windows, each round
//   running both in alternating order on the process's CPU clock (the median
//   of the rounds' differences): the rest (array filling, log-softmax,
//   trimming, stitching) at most 0.1 % (3.6 s).

#include "bench/OverheadRounds.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.hpp"
#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "tests/support/CtcScriptedModels.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

namespace {

using namespace tessaro;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

constexpr double hour = 3600.0;
constexpr std::size_t frames = 45000;
constexpr std::int64_t classes = 1025;
constexpr int blankId = 1024;

std::uint32_t next(std::uint32_t& state) {
    return state = state * 1664525u + 1013904223u;
}

CtcFrames matrix() {
    CtcFrames rows(frames, std::vector<float>(classes));
    std::uint32_t state = 11;
    for (auto& row : rows) {
        for (float& value : row) value = -8.0f - static_cast<float>(next(state) % 1000) / 250.0f;
        row[next(state) % 3 == 0 ? next(state) % blankId : blankId] = -0.1f;
    }
    return rows;
}

CustomVocabularyContext terms() {
    CustomVocabularyContext vocabulary{{}, 0.5f, -12.0f, 0.52f, 0.54f, 3};
    std::uint32_t state = 5;
    for (int k = 0; k < 1000; ++k) {
        std::vector<int> ids(5 + next(state) % 4);
        for (int& id : ids) id = static_cast<int>(next(state) % blankId);
        vocabulary.terms.emplace_back("term" + std::to_string(k), std::nullopt, std::nullopt, std::nullopt, ids);
    }
    return vocabulary;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_SpotThousandTermsInOneHour(benchmark::State& state) {
    static const CtcFrames rows = matrix();
    static const CustomVocabularyContext vocabulary = terms();
    const CtcKeywordSpotter spotter(CtcModels{}, blankId);
    double best = 1e9;
    for (auto _ : state) {
        CtcFrames copy = rows;  // the call keeps the matrix it is given
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(spotter.spotKeywordsFromLogProbs(std::move(copy), 0.08, vocabulary, -10.0f));
        best = std::min(best, secondsSince(start));
    }
    state.counters["audio_fraction_pct"] = best / hour * 100.0;
}
BENCHMARK(BM_SpotThousandTermsInOneHour)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// The bare predictions of every window; one input array refilled per window.
void barePredictions(const CtcModels& models, const std::vector<float>& audio) {
    constexpr std::size_t window = 240000;
    constexpr std::size_t stride = 208000;
    const auto samples = MLMultiArray::make({static_cast<std::int64_t>(window)}, MLMultiArrayDataType::float32);
    const auto length = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
    const auto one = MLMultiArray::make({1, 1, 1, 1}, MLMultiArrayDataType::float16);
    const platform::ml::MLDictionaryFeatureProvider melInput(
        platform::ml::multiArrayFeatures({{"audio", samples}, {"audio_length", length}}));
    for (std::size_t start = 0; start < audio.size(); start += stride) {
        const std::size_t end = std::min(audio.size(), start + window);
        const auto destination = samples->storage<float>();
        std::fill(std::copy(audio.begin() + static_cast<std::ptrdiff_t>(start),
                            audio.begin() + static_cast<std::ptrdiff_t>(end), destination.begin()),
                  destination.end(), 0.0f);
        length->storage<std::int32_t>()[0] = static_cast<std::int32_t>(end - start);
        const auto mel = models.melSpectrogram->prediction(melInput);
        const platform::ml::MLDictionaryFeatureProvider encoderInput(platform::ml::multiArrayFeatures(
            {{"melspectrogram_features", mel->featureValue("melspectrogram_features")->multiArrayValue()},
             {"mel_length", mel->featureValue("mel_length")->multiArrayValue()},
             {"input_1", one}}));
        benchmark::DoNotOptimize(models.encoder->prediction(encoderInput));
        if (end == audio.size()) break;
    }
}

void BM_InferenceOfOneHour(benchmark::State& state) {
    testsupport::TemporaryFolder folder;
    testsupport::CtcScriptedOptions options;
    options.classes = classes;
    const CtcModels models = testsupport::loadScriptedCtcModels(folder.path(), options);
    std::vector<std::int64_t> spoken(frames);
    std::uint32_t seed = 3;
    for (auto& c : spoken) c = next(seed) % 4 == 0 ? static_cast<std::int64_t>(next(seed) % blankId) : -1;
    const std::vector<float> audio = testsupport::ctcLevelCodedAudio(spoken);
    const CtcLogProbInference inference(models, blankId, 1.0f, 0.0f, nullptr);
    bench::reportOverheadRounds(
        state, hour, 0.001, [&] { benchmark::DoNotOptimize(inference.compute(audio)); },
        [&] { barePredictions(models, audio); });
}
BENCHMARK(BM_InferenceOfOneHour)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
