// ctcTokenRescore must take at most 0.5% of the audio time for 100 terms over a
// 15 s window (40 words, 188 frames of 1,025 classes) and at most 2% for 1,000
// terms over 200 s (500 words, 2,500 frames). About one word in twenty reads
// like a term, a third of the terms have aliases and some span several words.
#include "engine/ASR/Parakeet/AsrTypes.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.hpp"
#include "tests/support/CtcScriptedModels.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace tessaro;

// Letter token ids sit below the blank, which is the last of the 1,025 classes (1024).
constexpr int classes = 1025;
constexpr int blank = classes - 1;

// terms must be at least 1, since transcript picks a term index between 0 and terms - 1. frames
// sets the number of log-prob matrix rows.
struct Scenario {
    int terms;
    int words;
    double seconds;
    int frames;
};

class Generator {
public:
    std::string word() {
        // Four to ten letters, with both bounds inclusive.
        std::uniform_int_distribution<int> length(4, 10);
        std::uniform_int_distribution<int> letter('a', 'z');
        std::string text(static_cast<std::size_t>(length(random_)), 'a');
        for (char& c : text) c = static_cast<char>(letter(random_));
        return text;
    }
    // One letter changed: reads like the word without being it.
    std::string misheard(std::string text) {
        // text must not be empty. The chosen letter moves one step up the alphabet, with z
        // wrapping to a, so the result always differs from the input: "cat" at index 2 gives
        // "cau".
        std::uniform_int_distribution<std::size_t> at(0, text.size() - 1);
        char& c = text[at(random_)];
        c = c == 'z' ? 'a' : static_cast<char>(c + 1);
        return text;
    }
    int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    std::mt19937& random() { return random_; }

private:
    // The seed is fixed, so each run builds the same terms, transcript and matrix.
    std::mt19937 random_{2024};
};

CustomVocabularyContext vocabulary(Generator& generator, int count) {
    std::vector<CustomVocabularyTerm> terms;
    for (int i = 0; i < count; ++i) {
        std::string text = generator.word();
        // Every tenth term (i = 9, 19, ...) has two words, and every third (i = 0, 3, ...) has two
        // aliases, one of them two words. Of 100 terms, 10 have two words and 34 have aliases.
        if (i % 10 == 9) text += " " + generator.word();
        std::optional<std::vector<std::string>> aliases;
        if (i % 3 == 0) aliases = std::vector<std::string>{generator.word(), generator.word() + " " + generator.word()};
        std::vector<int> tokens;
        // Two to six random ids, never the blank.
        for (int t = generator.between(2, 6); t > 0; --t) tokens.push_back(generator.between(0, blank - 1));
        terms.emplace_back(text, 1.0f, aliases, std::nullopt, tokens);
    }
    return {terms, 0.5f, -12.0f, 0.52f, 0.54f, 3};
}

struct Transcript {
    std::string text;
    std::vector<TokenTiming> tokens;
};

Transcript transcript(Generator& generator, const CustomVocabularyContext& vocabulary, const Scenario& scenario) {
    Transcript result;
    const double step = scenario.seconds / scenario.words;
    for (int i = 0; i < scenario.words; ++i) {
        std::string word = generator.word();
        // Words 10, 30, 50, ... (one in twenty) are the first word of a random term with one
        // letter changed.
        if (i % 20 == 10) {
            const auto& term = vocabulary.terms[static_cast<std::size_t>(generator.between(0, scenario.terms - 1))];
            // find gives npos for a one-word term, and substr then keeps the whole text.
            word = generator.misheard(term.text.substr(0, term.text.find(' ')));
        }
        result.text += (i ? " " : "") + word;
        // Word i spans the first 80 % of its step: 0.375 s a word over 15 s, or 0.4 s a word over
        // 200 s.
        result.tokens.push_back({"\u2581" + word, i, i * step, (i + 0.8) * step, 1.0f});
    }
    return result;
}

CtcFrames logProbs(Generator& generator, int frames) {
    std::normal_distribution<float> logit(0.0f, 2.0f);
    CtcFrames raw(static_cast<std::size_t>(frames), std::vector<float>(classes));
    for (auto& row : raw) {
        for (float& value : row) value = logit(generator.random());
        // Adding 6, three standard deviations, to the blank's logit tilts each frame toward the
        // blank before the log-softmax.
        row[blank] += 6.0f;
    }
    return CtcKeywordSpotter::applyLogSoftmax(raw, blank, 1.0f, 0.0f);
}

void writeTokenizer(const testsupport::TemporaryFolder& folder) {
    // The vocabulary maps a to z to ids 1 to 26, <unk> to 0 and the word-start mark to 27, as a
    // BPE model with no merges.
    std::string vocab = "{\"<unk>\": 0, \"\u2581\": 27";
    for (char c = 'a'; c <= 'z'; ++c) vocab += ", \"" + std::string(1, c) + "\": " + std::to_string(c - 'a' + 1);
    vocab += "}";
    folder.write("tokenizer/tokenizer.json", "{\"model\": {\"type\": \"BPE\", \"vocab\": " + vocab + ", \"merges\": []}}");
}

void BM_CtcTokenRescore(benchmark::State& state) {
    const Scenario scenario{static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                            static_cast<double>(state.range(2)), static_cast<int>(state.range(3))};
    const testsupport::TemporaryFolder folder;
    writeTokenizer(folder);
    // The spotter is built on scripted models with the same 1,025 classes; the timed loop passes
    // the matrix in directly.
    const CtcKeywordSpotter spotter(testsupport::loadScriptedCtcModels(folder / "ctc", {.classes = classes}), blank);
    Generator generator;
    const auto terms = vocabulary(generator, scenario.terms);
    const auto words = transcript(generator, terms, scenario);
    const auto matrix = logProbs(generator, scenario.frames);
    // 15 s over 188 frames is about 0.0798 s a frame; 200 s over 2,500 frames is 0.08 s.
    const double frameDuration = scenario.seconds / scenario.frames;
    const auto rescorer =
        VocabularyRescorer::create(spotter, terms, VocabularyRescorerConfig::defaultConfig(), folder / "tokenizer");
    double elapsed = 0;
    for (auto _ : state) {
        // Only the rescoring call is timed, and elapsed sums it over all iterations.
        const auto start = std::chrono::steady_clock::now();
        auto output = rescorer.ctcTokenRescore(words.text, words.tokens, matrix, frameDuration, 4.5f, 0.5, 0.52f);
        elapsed += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(output);
    }
    // Mean seconds per call over the audio seconds, times 100: 30 ms a call on 15 s reads 0.2.
    state.counters["audio_share_percent"] =
        100.0 * elapsed / static_cast<double>(state.iterations()) / scenario.seconds;
}
BENCHMARK(BM_CtcTokenRescore)
    ->Args({100, 40, 15, 188})
    ->Args({1000, 500, 200, 2500})
    ->Unit(benchmark::kMillisecond);

}  // namespace
