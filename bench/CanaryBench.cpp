// The Canary recogniser and keyword booster, as fractions of the audio time:
// - BM_CanaryTranscribe: transcribe(audio:) of 10 and 60 minutes over the
//   scripted models of the test support (twenty tokens a window, each window
//   sharing four with the one before). The scripted models' bare predictions
//   (as many of each, replayed on their own) are timed in the same run and
//   subtracted: the rest at most 0.2 % of the audio time (rest_fraction). The
//   peak anonymous memory beyond the caller's samples for the hour within
//   16 MiB of the ten minutes.
// - BM_CanaryBoost: boost with 200 terms (100 of them spoken) over a 1,500-word
//   transcript of 10 minutes, the spotter's own time on the same input timed in
//   the same run and subtracted: at most 0.05 % of the audio time.

#include "bench/AnonymousMemoryPeak.hpp"
#include "engine/ASR/Canary/CanaryConfig.hpp"
#include "engine/ASR/Canary/CanaryKeywordBooster.hpp"
#include "engine/ASR/Canary/CanaryManager.hpp"
#include "platform/ml/MLFeatureProvider.hpp"
#include "tests/support/CanaryScriptedModels.hpp"
#include "tests/support/CtcScriptedModels.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>

namespace {

using namespace tessaro;
using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::shared_ptr<MLMultiArray> zeros(const platform::ml::MLShape& shape, MLMultiArrayDataType type) {
    return MLMultiArray::make(shape, type);
}

// `windows` preprocessor and encoder calls and `steps` decoder and projection
// calls on their own; returns their time.
double barePredictions(const CanaryModels& models, std::size_t windows, std::size_t steps) {
    const auto start = std::chrono::steady_clock::now();
    const MLDictionaryFeatureProvider audio(platform::ml::multiArrayFeatures(
        {{"audio_signal", zeros({1, 240000}, MLMultiArrayDataType::float32)},
         {"audio_length", zeros({1}, MLMultiArrayDataType::int32)}}));
    const MLDictionaryFeatureProvider features(platform::ml::multiArrayFeatures(
        {{"features", zeros({1, 128, 1501}, MLMultiArrayDataType::float32)},
         {"features_length", zeros({1}, MLMultiArrayDataType::int32)}}));
    for (std::size_t w = 0; w < windows; ++w) {
        benchmark::DoNotOptimize(models.preprocessor->prediction(audio));
        benchmark::DoNotOptimize(models.encoder->prediction(features));
    }
    const MLDictionaryFeatureProvider decoderInputs(platform::ml::multiArrayFeatures(
        {{"input_ids", zeros({1, 128}, MLMultiArrayDataType::int32)},
         {"decoder_mask", zeros({1, 128}, MLMultiArrayDataType::float32)},
         {"encoder_embeddings", zeros({1, 188, 1024}, MLMultiArrayDataType::float32)},
         {"encoder_mask", zeros({1, 188}, MLMultiArrayDataType::float32)}}));
    const MLDictionaryFeatureProvider hidden(
        platform::ml::multiArrayFeatures({{"hidden", zeros({1, 1024}, MLMultiArrayDataType::float32)}}));
    for (std::size_t s = 0; s < steps; ++s) {
        benchmark::DoNotOptimize(models.decoder->prediction(decoderInputs));
        benchmark::DoNotOptimize(models.projection->prediction(hidden));
    }
    return secondsSince(start);
}

std::size_t windowsOf(std::size_t samples) {
    if (samples <= static_cast<std::size_t>(CanaryConfig::maxSamples)) return 1;
    const auto hop = static_cast<std::size_t>(CanaryConfig::windowHopSamples);
    return (samples - static_cast<std::size_t>(CanaryConfig::maxSamples) + hop - 1) / hop + 1;
}

void BM_CanaryTranscribe(benchmark::State& state) {
    constexpr int tokensPerWindow = 20;
    const std::int64_t minutes = state.range(0);
    const testsupport::TemporaryFolder folder;
    testsupport::CanaryBundleOptions options;
    options.record = false;
    std::string vocabulary = "{";
    for (int id = 1000; id < 1040; ++id) {
        vocabulary += (id > 1000 ? ", \"" : "\"") + std::to_string(id) + "\": \"\\u2581w" + std::to_string(id) + "\"";
    }
    testsupport::writeCanaryModels(folder.path(), CanaryPrecision::fp16, options, vocabulary + "}");
    const CanaryModels models = CanaryModels::load(folder.path(), CanaryPrecision::fp16);
    const auto& prompt = CanaryConfig::promptEnTranscribePnc;
    CanaryManager manager(models, std::vector<std::int32_t>(prompt.begin(), prompt.end()));
    std::vector<int> script;
    for (int i = 0; i < tokensPerWindow; ++i) script.push_back(1000 + i);
    testsupport::CanaryScriptedModels::script(0.5f, script);
    const std::vector<float> audio = testsupport::canaryKeyedAudio(static_cast<std::size_t>(minutes) * 60 * 16000, {0.5f});
    const std::size_t windows = windowsOf(audio.size());
    double total = 0;
    double bare = 0;
    double peak = 0;
    for (auto _ : state) {
        const long before = bench::AnonymousMemoryPeak::current();
        bench::AnonymousMemoryPeak memory;
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(manager.transcribe(audio));
        total = secondsSince(start);
        peak = memory.mebibytes() - static_cast<double>(before) / 1024.0;
        bare = barePredictions(models, windows, windows * (tokensPerWindow + 1));
    }
    const double audioSeconds = static_cast<double>(minutes) * 60.0;
    state.counters["audio_s"] = audioSeconds;
    state.counters["windows"] = static_cast<double>(windows);
    state.counters["total_s"] = total;
    state.counters["bare_predictions_s"] = bare;
    state.counters["rest_fraction"] = (total - bare) / audioSeconds;
    state.counters["peak_beyond_samples_MiB"] = peak;
    testsupport::CanaryScriptedModels::reset();
}
BENCHMARK(BM_CanaryTranscribe)->Arg(10)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Five letters, no two equal ones side by side, unique per index below 100. The
// unspoken terms share no letter with the spoken ones, so the spotter cannot
// piece them together from the audio.
std::string termWord(int index, bool spoken) {
    const std::string letters = spoken ? "abcdefghij" : "lmnoprstuv";
    const std::string frame = spoken ? "kxq" : "zyw";
    return frame.substr(0, 1) + letters[static_cast<std::size_t>(index / 10)] + frame[1] +
           letters[static_cast<std::size_t>(index % 10)] + frame[2];
}

void BM_CanaryBoost(benchmark::State& state) {
    constexpr int terms = 200;
    constexpr int spokenTerms = 100;
    constexpr std::size_t words = 1500;
    constexpr std::size_t frames = 7500;  // ten minutes of 80 ms frames
    const testsupport::TemporaryFolder folder;
    testsupport::CtcScriptedOptions options;
    options.classes = 30;
    auto models = testsupport::loadScriptedCtcModels(folder.path(), options);
    std::ofstream(folder.path() / "tokenizer.json") << testsupport::letterTokenizerJson();
    const CanaryKeywordBooster booster{CtcKeywordSpotter(std::move(models), 29), CtcTokenizer::load(folder.path()),
                                       -3.0f, 0.6f, 0.97f, true, -4.0f};

    CustomVocabularyContext vocabulary{{}, 0.5f, -12.0f, 0.52f, 0.54f, 3};
    std::vector<std::int64_t> classOfFrame(frames, -1);
    for (int term = 0; term < terms; ++term) {
        const bool spoken = term < spokenTerms;
        vocabulary.terms.emplace_back(termWord(term % spokenTerms, spoken));
        if (!spoken) continue;
        const auto ids = testsupport::letterTokenIds(termWord(term, true));
        std::copy(ids.begin(), ids.end(), classOfFrame.begin() + term * static_cast<std::ptrdiff_t>(frames / spokenTerms));
    }
    const std::vector<float> audio = testsupport::ctcLevelCodedAudio(classOfFrame);
    // Every fifteenth word is a near miss of a spoken term.
    std::string transcript;
    for (std::size_t word = 0; word < words; ++word) {
        if (word > 0) transcript += ' ';
        transcript += word % 15 == 0 ? "kx" + termWord(static_cast<int>(word / 15), true).substr(3)
                                     : "plain" + std::to_string(word);
    }
    const CustomVocabularyContext tokenized =
        vocabulary.tokenizingMissingCtcTokens([&](const std::string& text) { return booster.tokenizer->encode(text); })
            .context;
    double total = 0;
    double spotting = 0;
    std::size_t detected = 0;
    std::size_t applied = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        const auto result = booster.boost(transcript, audio, vocabulary);
        total = secondsSince(start);
        detected = result.detected.size();
        applied = result.applied.size();
        start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(booster.spotter.spotKeywordsWithLogProbs(audio, tokenized, booster.minScore));
        spotting = secondsSince(start);
    }
    state.counters["audio_s"] = 600.0;
    state.counters["detected"] = static_cast<double>(detected);
    state.counters["applied"] = static_cast<double>(applied);
    state.counters["total_s"] = total;
    state.counters["spotter_s"] = spotting;
    state.counters["rest_fraction"] = (total - spotting) / 600.0;
}
BENCHMARK(BM_CanaryBoost)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
