// Vocabulary boosting of one 15 s window of 40 words, as fractions of the
// audio time, less the bare predictions of the scripted CTC pair on the same
// window, each round running both in alternating order on the process's CPU
// clock, the median of the rounds' differences (spotting every term and the
// rescoring passes are what is left):
// - with 100 terms: at most 0.5 % (75 ms);
// - with 1,000 terms: at most 2 % (300 ms).

#include "bench/OverheadRounds.hpp"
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
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace tessaro;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

// 240,000 samples over 15 s is 16,000 samples a second; the boosting session and the bare
// predictions both get exactly this many.
constexpr double windowSeconds = 15.0;
constexpr std::int64_t windowSamples = 240000;
// Integer division, so a partial last frame is dropped; the constructor's class list has one entry
// per frame.
constexpr std::int64_t frames = windowSamples / testsupport::ctcSamplesPerFrame;
constexpr std::size_t words = 40;

// Linear congruential step on the caller's state, wrapping modulo 2^32 through unsigned overflow.
// The fixed seed in Window makes every run build the same window.
std::uint32_t next(std::uint32_t& state) { return state = state * 1664525u + 1013904223u; }

std::string randomWord(std::uint32_t& state) {
    std::string word;
    // Five to ten letters, since next % 6 gives 0 to 5.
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

    // Terms are drawn first, so the transcript words that follow depend on termCount. termCount
    // must be at least 1, because term picks take a remainder by the term count.
    explicit Window(int termCount) {
        std::uint32_t state = 7;
        for (int k = 0; k < termCount; ++k) {
            const auto word = randomWord(state);
            vocabulary.terms.emplace_back(word, std::nullopt, std::nullopt, std::nullopt, testsupport::letterTokenIds(word));
        }
        // Only the frames of spoken terms get letter ids; every other frame stays at -1.
        std::vector<std::int64_t> classes(frames, -1);
        // 0.375 s per word, from 15 s over 40 words.
        const double slot = windowSeconds / words;
        for (std::size_t w = 0; w < words; ++w) {
            std::string word = randomWord(state);
            // Words 0, 5, ..., 35 are terms, eight of them. Words 0, 10, 20 and 30 also put the
            // term's correct letters into the audio.
            if (w % 5 == 0) {
                const auto& termText = vocabulary.terms[next(state) % vocabulary.terms.size()].text;
                word = termText;
                if (w % 10 == 0) {
                    // The frame at the word's start, at 0.08 s a frame: word 10 starts at 3.75 s,
                    // which is frame 46, and its letters fill frames 46 onward.
                    auto frame = static_cast<std::size_t>(static_cast<double>(w) * slot / 0.08);
                    for (int id : testsupport::letterTokenIds(termText)) classes[frame++] = id;
                }
                // This runs after the audio letters are written, so the audio keeps the true term.
                // The new letter can equal the old one, which now and then leaves the word
                // unchanged.
                word[next(state) % word.size()] = static_cast<char>('a' + next(state) % 26);
            }
            text += (text.empty() ? "" : " ") + word;
            const double start = static_cast<double>(w) * slot;
            // Each token spans the first 80 % of its slot; for example, word 1 runs from 0.375 s
            // to 0.675 s.
            tokens.push_back({"\u2581" + word, 0, start, start + slot * 0.8, 1.0f});
        }
        audio = testsupport::ctcLevelCodedAudio(classes);
        // Zero-padded to the full window so both sides of a round process the same 240,000
        // samples.
        audio.resize(static_cast<std::size_t>(windowSamples), 0.0f);
    }
};

// The two bare predictions of the window.
class BarePredictions {
public:
    // The audio must be no longer than windowSamples; Window's resize makes it exactly that long.
    BarePredictions(const CtcModels& models, const std::vector<float>& audio) : models_(models) {
        std::copy(audio.begin(), audio.end(), samples_->storage<float>().begin());
        length_->storage<std::int32_t>()[0] = static_cast<std::int32_t>(audio.size());
    }

    // Runs one mel prediction, then one encoder prediction, passing the mel outputs on as they
    // come.
    void operator()() const {
        const auto mel = models_.melSpectrogram->prediction(melInput_);
        const platform::ml::MLDictionaryFeatureProvider encoderInput(platform::ml::multiArrayFeatures(
            {{"melspectrogram_features", mel->featureValue("melspectrogram_features")->multiArrayValue()},
             {"mel_length", mel->featureValue("mel_length")->multiArrayValue()},
             {"input_1", one_}}));
        benchmark::DoNotOptimize(models_.encoder->prediction(encoderInput));
    }

private:
    const CtcModels& models_;
    // These are declared before melInput_, so they exist when it is built from them. The inputs
    // are built once, so rounds time only the predictions.
    std::shared_ptr<MLMultiArray> samples_ = MLMultiArray::make({windowSamples}, MLMultiArrayDataType::float32);
    std::shared_ptr<MLMultiArray> length_ = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
    std::shared_ptr<MLMultiArray> one_ = MLMultiArray::make({1, 1, 1, 1}, MLMultiArrayDataType::float16);
    platform::ml::MLDictionaryFeatureProvider melInput_{
        platform::ml::multiArrayFeatures({{"audio", samples_}, {"audio_length", length_}})};
};

void BM_RescoreOneWindow(benchmark::State& state) {
    testsupport::TemporaryFolder folder;
    // XDG_DATA_HOME points into the temporary folder, so the default cache directory resolves
    // under it. The letter tokenizer is written there, at a path relative to the folder.
    const platform::foundation::ScopedEnvironment data("XDG_DATA_HOME", (folder / "data").string());
    folder.write(std::filesystem::relative(CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m), folder.path()) /
                     "tokenizer.json",
                 testsupport::letterTokenizerJson());
    testsupport::CtcScriptedOptions options;
    options.classes = 1025;
    options.hitLogit = 40.0f;
    const CtcModels models = testsupport::loadScriptedCtcModels(folder / "models", options);
    // range(0) is the term count, 100 or 1,000.
    const Window window(static_cast<int>(state.range(0)));
    const VocabularyBoostingSession session(window.vocabulary, models);
    const BarePredictions bare(models, window.audio);
    std::size_t replaced = 0;
    // Boosting is the measured side and the bare predictions are the baseline. The allowed share
    // is 0.5 % up to 100 terms and 2 % above.
    bench::reportOverheadRounds(
        state, windowSeconds, state.range(0) <= 100 ? 0.005 : 0.02,
        [&] {
            const auto output = session.rescore(window.text, window.tokens, window.audio);
            // Kept from the last round; it is 0 when rescoring returns nothing.
            replaced = output ? output->replacements.size() : 0;
        },
        [&] { bare(); });
    state.counters["replacements"] = static_cast<double>(replaced);
}
BENCHMARK(BM_RescoreOneWindow)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(21);

}  // namespace
