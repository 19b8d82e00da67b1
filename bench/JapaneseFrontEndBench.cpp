// The Japanese front end on ipadic compiled with its features re-ordered
// (scripts/japanese-dictionary) and 1 MB of generated sentences, one per line,
// against `mecab -d` on the same folder and file in the same run, its start-up
// on an empty file subtracted, both sides in CPU time:
// - JapaneseTokenizer::tokenize sentence by sentence: at least 0.5x mecab's
//   characters per second; JapaneseG2P::phonemize sentence by sentence: 0.25x;
// - phonemize of the whole 1 MB as one call: at most 12x its first 100 KB;
// - one line of 100,000 katakana, and one of ASCII letters: at most 3x the time
//   of 100,000 characters of the sentences.
// Characters are counted as bytes of UTF-8 on both sides.
#include "bench/ToolCpuSeconds.hpp"
#include "engine/TTS/DudevaRer/G2P/Japanese/JapaneseG2P.hpp"
#include "engine/TTS/DudevaRer/G2P/Japanese/JapaneseMecabDictionary.hpp"
#include "engine/TTS/DudevaRer/G2P/Japanese/JapaneseTokenizer.hpp"
#include "platform/text/UnicodeText.hpp"
#include "tests/engine/TTS/DudevaRer/G2P/Japanese/IpadicSentences.hpp"

#include <benchmark/benchmark.h>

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

void setRate(benchmark::State& state, std::size_t bytes) {
    state.counters["chars/s"] = benchmark::Counter(static_cast<double>(bytes) * static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate);
}

void BM_TokenizeSentences(benchmark::State& state) {
    const tessaro::JapaneseTokenizer tokenizer(std::make_shared<const tessaro::JapaneseMecabDictionary>(dictionaryFolder()));
    sentences();  // generating them is not the tokenizer's time
    for (auto _ : state) {
        for (const auto& line : sentences()) benchmark::DoNotOptimize(tokenizer.tokenize(line));
    }
    setRate(state, sentenceBytes());
}
BENCHMARK(BM_TokenizeSentences)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_PhonemizeSentences(benchmark::State& state) {
    sentences();
    g2p();
    for (auto _ : state) {
        for (const auto& line : sentences()) benchmark::DoNotOptimize(g2p().phonemize(line));
    }
    setRate(state, sentenceBytes());
}
BENCHMARK(BM_PhonemizeSentences)->Unit(benchmark::kMillisecond)->Iterations(2);

double mecabSeconds(const fs::path& file) {
    return bench::toolCpuSeconds({"mecab", "-d", dictionaryFolder().string(), file.string()});
}

void BM_MecabAnchor(benchmark::State& state) {
    const auto text = dataFolder() / "sentences.txt";
    const auto empty = dataFolder() / "empty.txt";
    std::ofstream(text, std::ios::binary | std::ios::trunc) << sentenceText(sentenceBytes());
    std::ofstream(empty, std::ios::binary | std::ios::trunc) << "";
    for (auto _ : state) state.SetIterationTime(std::max(mecabSeconds(text) - mecabSeconds(empty), 1e-6));
    setRate(state, sentenceBytes());
}
BENCHMARK(BM_MecabAnchor)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

// The sentences as one call, first 100 KB and the whole 1 MB.
void BM_PhonemizeWhole(benchmark::State& state) {
    const std::string text = sentenceText(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(g2p().phonemize(text));
    setRate(state, text.size());
}
BENCHMARK(BM_PhonemizeWhole)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(1);

// One line of 100,000 characters: katakana, ASCII letters, or the sentences' own.
void BM_LongLine(benchmark::State& state) {
    std::string text;
    if (state.range(0) == 0) {
        for (int index = 0; index < 100'000; ++index) {
            platform::text::UnicodeText::appendUtf8(text, static_cast<char32_t>(0x30A2 + index % 80));
        }
    } else if (state.range(0) == 1) {
        for (int index = 0; index < 100'000; ++index) text += static_cast<char>('a' + index % 26);
    } else {
        text = sentenceCharacters(100'000);
    }
    for (auto _ : state) benchmark::DoNotOptimize(g2p().phonemize(text));
}
BENCHMARK(BM_LongLine)->ArgName("katakana0_ascii1_sentences2")->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
