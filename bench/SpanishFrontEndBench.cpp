// The Spanish front end against plain anchors on the same data, in one run:
// - number normaliser plus SpanishG2P::phonemize on 200 KB of generated
//   sentences, at least 10x espeak-ng's characters per second on the same file,
//   espeak-ng's start-up subtracted;
// - the normaliser on 1 MB dense with numbers within 12x its first 100 KB;
// - loading the generated lexicon within 1.5x nlohmann-json parsing it.
// The lexicon comes from scripts/bench-data/spanish-lexicon (wspanish and
// espeak-ng); a tenth of the sentences' words are missing from it, so the
// spelling rules run too.
#include "bench/AnchorProgram.hpp"
#include "engine/TTS/DudevaRer/G2P/DudevaRerLexicon.hpp"
#include "engine/TTS/DudevaRer/G2P/RomanceNumberNormalizer.hpp"
#include "engine/TTS/DudevaRer/G2P/Spanish/SpanishG2P.hpp"
#include "platform/foundation/FileSystem.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

using tessaro::DudevaRerLexicon;
using tessaro::RomanceNumberNormalizer::Language;

const std::filesystem::path& dataFolder() {
    static const std::filesystem::path folder = [] {
        const auto path = std::filesystem::temp_directory_path() / "quenly-bench-spanish";
        std::filesystem::create_directories(path);
        return path;
    }();
    return folder;
}

// Generated once per machine: the generator runs espeak-ng over 20,000 words.
const std::filesystem::path& lexiconFile() {
    static const std::filesystem::path file = [] {
        const auto path = dataFolder() / "es_lexicon_cache.json";
        if (!std::filesystem::exists(path)) {
            const std::string command =
                "'" QUENLY_SOURCE_DIR "/scripts/bench-data/spanish-lexicon' '" + path.string() + "'";
            if (std::system(command.c_str()) != 0) {
                std::fprintf(stderr, "scripts/bench-data/spanish-lexicon failed\n");
                std::exit(1);
            }
        }
        return path;
    }();
    return file;
}

const DudevaRerLexicon& lexicon() {
    static const DudevaRerLexicon loaded = DudevaRerLexicon::contentsOf(lexiconFile());
    return loaded;
}

// Words of the lexicon, and words of the same list that it lacks.
std::pair<std::vector<std::string>, std::vector<std::string>> vocabulary() {
    std::vector<std::string> known;
    for (const auto& [word, phonemes] : lexicon().lower()) known.push_back(word);
    std::sort(known.begin(), known.end());
    const std::unordered_set<std::string> knownSet(known.begin(), known.end());
    std::vector<std::string> missing;
    std::ifstream list("/usr/share/dict/spanish");
    for (std::string word; std::getline(list, word);) {
        if (!word.empty() && !knownSet.contains(word)) missing.push_back(word);
    }
    return {known, missing};
}

// 200 KB of sentences from a fixed seed: nine words in ten from the lexicon,
// numbers, decimals, percentages and punctuation between them.
const std::string& sentences() {
    static const std::string text = [] {
        const auto [known, missing] = vocabulary();
        const std::array<std::string_view, 8> numbers{"21", "3,50", "50%", "1.000", "2.500.000", "7", "0,05", "100"};
        const std::array<std::string_view, 6> ends{".", "?", "!", "...", ";", "."};
        std::mt19937 random(11);
        std::uniform_int_distribution<int> percent(0, 99);
        std::uniform_int_distribution<std::size_t> length(5, 14);
        const auto pick = [&](const auto& list) { return list[std::uniform_int_distribution<std::size_t>(0, list.size() - 1)(random)]; };
        std::string out;
        while (out.size() < 200'000) {
            const bool question = percent(random) < 15;
            out += question ? "¿" : "";
            const std::size_t count = length(random);
            for (std::size_t index = 0; index < count; ++index) {
                const int roll = percent(random);
                std::string word = roll < 10 ? std::string(pick(numbers)) : roll < 19 ? pick(missing) : pick(known);
                if (index == 0 && !word.empty()) word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
                out += word;
                if (index + 1 < count) out += percent(random) < 8 ? ", " : " ";
            }
            out += question ? std::string("? ") : std::string(pick(ends)) + " ";
        }
        return out;
    }();
    return text;
}

std::string frontEnd(const std::string& text) {
    return tessaro::SpanishG2P::phonemize(tessaro::RomanceNumberNormalizer::normalize(text, Language::spanish), lexicon());
}

void BM_NormalizerAndPhonemizer(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(frontEnd(sentences()));
    state.counters["chars/s"] = benchmark::Counter(static_cast<double>(sentences().size()) * static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate);
}
BENCHMARK(BM_NormalizerAndPhonemizer)->Unit(benchmark::kMillisecond);

double espeakSeconds(const std::filesystem::path& file) {
    const std::string command = "espeak-ng -q --ipa -v es -f '" + file.string() + "' > /dev/null";
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "espeak-ng failed\n");
        std::exit(1);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_EspeakAnchor(benchmark::State& state) {
    if (bench::skipWithoutAnchor(state, {"espeak-ng", "espeak-ng"})) return;
    const auto text = dataFolder() / "sentences.txt";
    const auto empty = dataFolder() / "empty.txt";
    std::ofstream(text, std::ios::binary | std::ios::trunc) << sentences();
    std::ofstream(empty, std::ios::binary | std::ios::trunc) << "";
    for (auto _ : state) state.SetIterationTime(std::max(espeakSeconds(text) - espeakSeconds(empty), 1e-6));
    state.counters["chars/s"] = benchmark::Counter(static_cast<double>(sentences().size()) * static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EspeakAnchor)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

// Prose dense with every numeric form, to about `size` bytes.
std::string numericText(std::size_t size) {
    const std::array<std::string_view, 8> forms{"21", "3,14", "1.000.000", "50%", "2.5", "1234567890123", "0,007", "999"};
    std::mt19937 random(9);
    std::uniform_int_distribution<std::size_t> form(0, forms.size() - 1);
    std::string text;
    while (text.size() < size) (text += forms[form(random)]) += " y luego ";
    return text;
}

void BM_NormalizeDense(benchmark::State& state) {
    const auto text = numericText(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(tessaro::RomanceNumberNormalizer::normalize(text, Language::spanish));
}
BENCHMARK(BM_NormalizeDense)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void BM_LoadLexicon(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(DudevaRerLexicon::contentsOf(lexiconFile()));
}
BENCHMARK(BM_LoadLexicon)->Unit(benchmark::kMillisecond);

void BM_JsonParseAnchor(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(nlohmann::json::parse(platform::foundation::FileSystem::readFile(lexiconFile())));
    }
}
BENCHMARK(BM_JsonParseAnchor)->Unit(benchmark::kMillisecond);

}  // namespace
