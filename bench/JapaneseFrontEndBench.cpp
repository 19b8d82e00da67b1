// The Japanese front end on ipadic compiled with its features re-ordered
// (scripts/japanese-dictionary) and 1 MB of generated sentences, one per line,
// against `mecab -d` on the same folder and file in the same run, its start-up
// on an empty file subtracted. Both sides in CPU time, rounds alternating,
// counters the median round with the lowest and highest:
// - JapaneseTokenizer::tokenize sentence by sentence: at least 0.5x the
//   characters per second of `mecab -Owakati`, which also finds the words and
//   writes no features; JapaneseG2P::phonemize sentence by sentence, which reads
//   the words' features: 0.25x mecab with its full feature output;
// - phonemize of the whole 1 MB as one call: at most 12x its first 100 KB;
// - one line of 100,000 katakana, and one of ASCII letters: at most 3x the time
//   of 100,000 characters of the sentences.
// Characters are counted as bytes of UTF-8 on both sides.
#include "bench/AnchorProgram.hpp"
#include "bench/OverheadRounds.hpp"
#include "bench/ToolCpuSeconds.hpp"
#include "engine/TTS/DudevaRer/G2P/Japanese/JapaneseG2P.hpp"
#include "engine/TTS/DudevaRer/G2P/Japanese/JapaneseMecabDictionary.hpp"
#include "engine/TTS/DudevaRer/G2P/Japanese/JapaneseTokenizer.hpp"
#include "platform/text/UnicodeText.hpp"
#include "tests/engine/TTS/DudevaRer/G2P/Japanese/IpadicSentences.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path& dataFolder() {
    static const fs::path folder = [] {
        const auto path = fs::temp_directory_path() / "quenly-bench-japanese";
        fs::create_directories(path);
        return path;
    }();
    return folder;
}

// Compiled once per machine (about a minute).
const fs::path& dictionaryFolder() {
    static const fs::path folder = [] {
        const auto path = dataFolder() / "dictionary";
        if (!fs::exists(path / "sys.dic")) {
            const std::string command = "'" QUENLY_SOURCE_DIR "/scripts/japanese-dictionary' '" + path.string() + "'";
            if (std::system(command.c_str()) != 0) {
                std::fprintf(stderr, "scripts/japanese-dictionary failed\n");
                std::exit(1);
            }
        }
        std::ofstream(path / "ja_words.txt", std::ios::binary | std::ios::trunc) << "東京\n";
        return path;
    }();
    return folder;
}

const std::vector<std::string>& sentences() {
    static const std::vector<std::string> lines = [] {
        std::vector<std::string> all = testsupport::ipadicSentences(40'000);
        std::vector<std::string> kept;
        std::size_t bytes = 0;
        for (auto& line : all) {
            if (bytes >= 1'000'000) break;
            bytes += line.size() + 1;
            kept.push_back(std::move(line));
        }
        return kept;
    }();
    return lines;
}

std::size_t sentenceBytes() {
    std::size_t bytes = 0;
    for (const auto& line : sentences()) bytes += line.size() + 1;
    return bytes;
}

// The first `bytes` of the sentences, one per line, cut at a line end.
std::string sentenceText(std::size_t bytes) {
    std::string text;
    for (const auto& line : sentences()) {
        if (text.size() + line.size() + 1 > bytes) break;
        (text += line) += '\n';
    }
    return text;
}

// The first `count` characters of the sentences, one per line.
std::string sentenceCharacters(std::size_t count) {
    std::string text;
    std::size_t characters = 0;
    for (const auto& line : sentences()) {
        for (const char32_t scalar : platform::text::UnicodeText::scalars(line + "\n")) {
            if (characters++ == count) return text;
            platform::text::UnicodeText::appendUtf8(text, scalar);
        }
    }
    return text;
}

tessaro::JapaneseG2P& g2p() {
    static tessaro::JapaneseG2P instance(dictionaryFolder());
    return instance;
}

// Counters: the median of the rounds' values with the lowest and highest.
void reportRounds(benchmark::State& state, const std::string& name, const std::vector<double>& values) {
    state.counters[name] = bench::medianOf(values);
    state.counters[name + "_low"] = *std::min_element(values.begin(), values.end());
    state.counters[name + "_high"] = *std::max_element(values.begin(), values.end());
}

// `options` empty for the full feature output.
double mecabSeconds(const fs::path& file, const std::string& options) {
    std::vector<std::string> arguments{"mecab", "-d", dictionaryFolder().string()};
    if (!options.empty()) arguments.push_back(options);
    arguments.push_back(file.string());
    return bench::toolCpuSeconds(arguments);
}

// Each iteration one round of mecab and ours sentence by sentence, mecab first
// in every other round. Ratios are ours' characters per second over mecab's:
// "tokenize" (against word boundaries alone) at least 0.5, "phonemize"
// (against the full output) at least 0.25.
void BM_SentencesAgainstMecab(benchmark::State& state) {
    if (bench::skipWithoutAnchor(state, {"mecab", "mecab"})) return;
    const tessaro::JapaneseTokenizer tokenizer(std::make_shared<const tessaro::JapaneseMecabDictionary>(dictionaryFolder()));
    const auto text = dataFolder() / "sentences.txt";
    const auto empty = dataFolder() / "empty.txt";
    std::ofstream(text, std::ios::binary | std::ios::trunc) << sentenceText(sentenceBytes());
    std::ofstream(empty, std::ios::binary | std::ios::trunc) << "";
    g2p();
    const auto mecab = [&](const std::string& options) {
        return mecabSeconds(text, options) - mecabSeconds(empty, options);
    };
    const auto tokenize = [&] {
        return bench::cpuSecondsOf([&] {
            for (const auto& line : sentences()) benchmark::DoNotOptimize(tokenizer.tokenize(line));
        });
    };
    const auto phonemize = [&] {
        return bench::cpuSecondsOf([&] {
            for (const auto& line : sentences()) benchmark::DoNotOptimize(g2p().phonemize(line));
        });
    };
    std::vector<double> tokenizeRatios, phonemizeRatios, wakatiRates, mecabRates;
    bool mecabFirst = true;
    try {
        for (auto _ : state) {
            double wakati = mecabFirst ? mecab("-Owakati") : 0;
            double full = mecabFirst ? mecab("") : 0;
            const double tokenized = tokenize();
            const double phonemized = phonemize();
            if (!mecabFirst) {
                wakati = mecab("-Owakati");
                full = mecab("");
            }
            mecabFirst = !mecabFirst;
            tokenizeRatios.push_back(wakati / tokenized);
            phonemizeRatios.push_back(full / phonemized);
            wakatiRates.push_back(static_cast<double>(sentenceBytes()) / wakati);
            mecabRates.push_back(static_cast<double>(sentenceBytes()) / full);
        }
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
        return;
    }
    reportRounds(state, "tokenize", tokenizeRatios);
    reportRounds(state, "phonemize", phonemizeRatios);
    state.counters["mecab_wakati_chars_per_s"] = bench::medianOf(wakatiRates);
    state.counters["mecab_chars_per_s"] = bench::medianOf(mecabRates);
}
BENCHMARK(BM_SentencesAgainstMecab)->Unit(benchmark::kMillisecond)->Iterations(5);

// The sentences as one call: the whole 1 MB over its first 100 KB, in CPU time,
// the order alternating. Target "scaling" at most 12.
void BM_PhonemizeWhole(benchmark::State& state) {
    const std::string small = sentenceText(100'000);
    const std::string large = sentenceText(1'000'000);
    const auto phonemize = [](const std::string& text) {
        return bench::cpuSecondsOf([&] { benchmark::DoNotOptimize(g2p().phonemize(text)); });
    };
    std::vector<double> ratios;
    bool smallFirst = true;
    for (auto _ : state) {
        double first = smallFirst ? phonemize(small) : 0;
        const double whole = phonemize(large);
        if (!smallFirst) first = phonemize(small);
        smallFirst = !smallFirst;
        ratios.push_back(whole / first);
    }
    reportRounds(state, "scaling", ratios);
}
BENCHMARK(BM_PhonemizeWhole)->Unit(benchmark::kMillisecond)->Iterations(5);

// One line of 100,000 katakana, and one of ASCII letters, over 100,000
// characters of the sentences, each round timing all three. Targets at most 3.
void BM_LongLines(benchmark::State& state) {
    std::string katakana, ascii;
    for (int index = 0; index < 100'000; ++index) {
        platform::text::UnicodeText::appendUtf8(katakana, static_cast<char32_t>(0x30A2 + index % 80));
        ascii += static_cast<char>('a' + index % 26);
    }
    const std::string prose = sentenceCharacters(100'000);
    const auto phonemize = [](const std::string& text) {
        return bench::cpuSecondsOf([&] { benchmark::DoNotOptimize(g2p().phonemize(text)); });
    };
    std::vector<double> katakanaRatios, asciiRatios;
    for (auto _ : state) {
        const double sentencesSeconds = phonemize(prose);
        katakanaRatios.push_back(phonemize(katakana) / sentencesSeconds);
        asciiRatios.push_back(phonemize(ascii) / sentencesSeconds);
    }
    reportRounds(state, "katakana", katakanaRatios);
    reportRounds(state, "ascii", asciiRatios);
}
BENCHMARK(BM_LongLines)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
