// Vocabulary boosting of one 15 s window of 40 words, as fractions of the
// audio time, less the bare predictions of the scripted CTC pair timed in the
// same run (spotting every term and the rescoring passes are what is left):
// - with 100 terms: at most 0.5 % (75 ms);
// - with 1,000 terms: at most 2 % (300 ms).

#include "engine/ASR/Parakeet/AsrTypes.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyBoostingSession.hpp"
#include "platform/foundation/Environment.hpp"
#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "tests/support/CtcScriptedModels.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace tessaro;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

constexpr double windowSeconds = 15.0;
constexpr std::int64_t windowSamples = 240000;
constexpr std::int64_t frames = windowSamples / testsupport::ctcSamplesPerFrame;
constexpr std::size_t words = 40;

std::uint32_t next(std::uint32_t& state) { return state = state * 1664525u + 1013904223u; }

std::string randomWord(std::uint32_t& state) {
    std::string word;
    for (std::uint32_t n = 5 + next(state) % 6; n > 0; --n) word += static_cast<char>('a' + next(state) % 26);
    return word;
}

// Terms of made-up words; every fifth transcript word is a term misheard by one
// letter and every tenth is spoken in the audio, the rest is other words.
struct Window {
    CustomVocabularyContext vocabulary{{}, 0.5f, -12.0f, 0.52f, 0.54f, 3};
    std::string text;
    std::vector<TokenTiming> tokens;
    std::vector<float> audio;

    explicit Window(int termCount) {
        std::uint32_t state = 7;
        for (int k = 0; k < termCount; ++k) {
            const auto word = randomWord(state);
            vocabulary.terms.emplace_back(word, std::nullopt, std::nullopt, std::nullopt, testsupport::letterTokenIds(word));
        }
        std::vector<std::int64_t> classes(frames, -1);
        const double slot = windowSeconds / words;
        for (std::size_t w = 0; w < words; ++w) {
            std::string word = randomWord(state);
            if (w % 5 == 0) {
                const auto& termText = vocabulary.terms[next(state) % vocabulary.terms.size()].text;
                word = termText;
                if (w % 10 == 0) {
                    auto frame = static_cast<std::size_t>(static_cast<double>(w) * slot / 0.08);
                    for (int id : testsupport::letterTokenIds(termText)) classes[frame++] = id;
                }
                word[next(state) % word.size()] = static_cast<char>('a' + next(state) % 26);
            }
            text += (text.empty() ? "" : " ") + word;
            const double start = static_cast<double>(w) * slot;
            tokens.push_back({"\u2581" + word, 0, start, start + slot * 0.8, 1.0f});
        }
        audio = testsupport::ctcLevelCodedAudio(classes);
        audio.resize(static_cast<std::size_t>(windowSamples), 0.0f);
    }
};

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The two bare predictions of the window, inputs made outside the timing.
double predictionSeconds(const CtcModels& models, const std::vector<float>& audio) {
    auto samples = MLMultiArray::make({windowSamples}, MLMultiArrayDataType::float32);
    std::copy(audio.begin(), audio.end(), samples->storage<float>().begin());
    auto length = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
    length->storage<std::int32_t>()[0] = static_cast<std::int32_t>(audio.size());
    const platform::ml::MLDictionaryFeatureProvider melInput(
        platform::ml::multiArrayFeatures({{"audio", samples}, {"audio_length", length}}));
    auto clock = std::chrono::steady_clock::now();
    const auto mel = models.melSpectrogram->prediction(melInput);
    double total = secondsSince(clock);
    auto one = MLMultiArray::make({1, 1, 1, 1}, MLMultiArrayDataType::float16);
    const platform::ml::MLDictionaryFeatureProvider encoderInput(platform::ml::multiArrayFeatures(
        {{"melspectrogram_features", mel->featureValue("melspectrogram_features")->multiArrayValue()},
         {"mel_length", mel->featureValue("mel_length")->multiArrayValue()},
         {"input_1", one}}));
    clock = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(models.encoder->prediction(encoderInput));
    return total + secondsSince(clock);
}

void BM_RescoreOneWindow(benchmark::State& state) {
    testsupport::TemporaryFolder folder;
    const platform::foundation::ScopedEnvironment data("XDG_DATA_HOME", (folder / "data").string());
    folder.write(std::filesystem::relative(CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m), folder.path()) /
                     "tokenizer.json",
                 testsupport::letterTokenizerJson());
    testsupport::CtcScriptedOptions options;
    options.classes = 1025;
    options.hitLogit = 40.0f;
    const CtcModels models = testsupport::loadScriptedCtcModels(folder / "models", options);
    const Window window(static_cast<int>(state.range(0)));
    const VocabularyBoostingSession session(window.vocabulary, models);
    // The fastest of each, so that a slow moment of a shared machine counts on neither side.
    double bestWhole = 1e9;
    double bestPredictions = 1e9;
    std::size_t replaced = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto output = session.rescore(window.text, window.tokens, window.audio);
        bestWhole = std::min(bestWhole, secondsSince(start));
        bestPredictions = std::min(bestPredictions, predictionSeconds(models, window.audio));
        replaced = output ? output->replacements.size() : 0;
    }
    state.counters["rest_audio_fraction_pct"] = (bestWhole - bestPredictions) / windowSeconds * 100.0;
    state.counters["predictions_ms"] = bestPredictions * 1000.0;
    state.counters["replacements"] = static_cast<double>(replaced);
}
BENCHMARK(BM_RescoreOneWindow)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

}  // namespace
