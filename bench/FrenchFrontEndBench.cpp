// The French front end against plain anchors on the same data, in one run:
// - number normaliser plus FrenchG2P::phonemize on 200 KB of generated
//   sentences, at least 10x espeak-ng's characters per second on the same file,
//   espeak-ng's start-up subtracted;
// - mapToEspeak on 100,000 word and IPA pairs within 2x ICU running the same
//   patterns, compiled once, over the same pairs.
// The lexicon and the fallback's table come from scripts/bench-data/french-lexicon
// (wfrench and espeak-ng); a fiftieth of the sentences' words are missing from
// the lexicon and answered by the fallback, so mapToEspeak, stress and the cache run.
#include "bench/AnchorProgram.hpp"
#include "engine/TTS/DudevaRer/G2P/DudevaRerLexicon.hpp"
#include "engine/TTS/DudevaRer/G2P/French/FrenchG2P.hpp"
#include "engine/TTS/DudevaRer/G2P/French/FrenchIpaMapping.hpp"
#include "engine/TTS/DudevaRer/G2P/RomanceNumberNormalizer.hpp"
#include "platform/text/RegexText.hpp"
#include "platform/text/RegularExpression.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using tessaro::DudevaRerLexicon;
using tessaro::FrenchG2P;
using tessaro::RomanceNumberNormalizer::Language;

// Generated once per machine: the generator runs espeak-ng over 22,000 words.
const std::filesystem::path& dataFolder() {
    static const std::filesystem::path folder = [] {
        const auto path = std::filesystem::temp_directory_path() / "quenly-bench-french";
        if (!std::filesystem::exists(path / "fallback.tsv")) {
            const std::string command = "'" QUENLY_SOURCE_DIR "/scripts/bench-data/french-lexicon' '" + path.string() + "'";
            if (std::system(command.c_str()) != 0) {
                std::fprintf(stderr, "scripts/bench-data/french-lexicon failed\n");
                std::exit(1);
            }
        }
        return path;
    }();
    return folder;
}

const DudevaRerLexicon& lexicon() {
    static const DudevaRerLexicon loaded = DudevaRerLexicon::contentsOf(dataFolder() / "fr_lexicon_cache.json");
    return loaded;
}

// Words the lexicon lacks, with espeak-ng's IPA for the fallback to answer.
const std::map<std::string, std::string>& fallbackTable() {
    static const std::map<std::string, std::string> table = [] {
        std::map<std::string, std::string> entries;
        std::ifstream file(dataFolder() / "fallback.tsv");
        for (std::string line; std::getline(file, line);) {
            const auto tab = line.find('\t');
            if (tab != std::string::npos) entries.emplace(line.substr(0, tab), line.substr(tab + 1));
        }
        return entries;
    }();
    return table;
}

std::optional<std::string> fallback(const std::string& word) {
    const auto found = fallbackTable().find(word);
    return found == fallbackTable().end() ? std::nullopt : std::optional<std::string>(found->second);
}

// 200 KB of sentences from a fixed seed: 49 words in 50 from the lexicon, the
// rest from the fallback's table, with numbers and punctuation between them.
const std::string& sentences() {
    static const std::string text = [] {
        std::vector<std::string> known;
        for (const auto& [word, phonemes] : lexicon().lower()) known.push_back(word);
        std::sort(known.begin(), known.end());
        std::vector<std::string> missing;
        for (const auto& [word, ipa] : fallbackTable()) missing.push_back(word);
        const std::array<std::string_view, 8> numbers{"21", "80", "1 000", "3,5", "50 %", "7", "2 100", "1001"};
        const std::array<std::string_view, 5> ends{".", "?", "!", "...", ";"};
        std::mt19937 random(13);
        std::uniform_int_distribution<int> percent(0, 99);
        std::uniform_int_distribution<std::size_t> length(5, 14);
        const auto pick = [&](const auto& list) {
            return list[std::uniform_int_distribution<std::size_t>(0, list.size() - 1)(random)];
        };
        std::string out;
        while (out.size() < 200'000) {
            const std::size_t count = length(random);
            for (std::size_t index = 0; index < count; ++index) {
                const int roll = percent(random);
                out += roll < 8 ? std::string(pick(numbers)) : roll < 10 ? pick(missing) : pick(known);
                if (index + 1 < count) out += percent(random) < 8 ? ", " : " ";
            }
            out += std::string(pick(ends)) + " ";
        }
        return out;
    }();
    return text;
}

void BM_NormalizerAndPhonemizer(benchmark::State& state) {
    FrenchG2P g2p(lexicon(), fallback);
    for (auto _ : state) {
        benchmark::DoNotOptimize(g2p.phonemize(tessaro::RomanceNumberNormalizer::normalize(sentences(), Language::french)));
    }
    state.counters["chars/s"] = benchmark::Counter(static_cast<double>(sentences().size()) * static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate);
}
BENCHMARK(BM_NormalizerAndPhonemizer)->Unit(benchmark::kMillisecond);

double espeakSeconds(const std::filesystem::path& file) {
    const std::string command = "espeak-ng -q --ipa -v fr -f '" + file.string() + "' > /dev/null";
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

// 100,000 pairs of a word and its espeak-ng IPA without stress marks, from the lexicon.
const std::vector<std::pair<std::string, std::string>>& pairs() {
    static const std::vector<std::pair<std::string, std::string>> list = [] {
        std::vector<std::pair<std::string, std::string>> entries;
        for (const auto& [word, phonemes] : lexicon().lower()) {
            std::string ipa = phonemes;
            for (const std::string mark : {"ˈ", "ˌ"}) {
                for (auto at = ipa.find(mark); at != std::string::npos; at = ipa.find(mark)) ipa.erase(at, mark.size());
            }
            entries.emplace_back(word, ipa);
        }
        std::sort(entries.begin(), entries.end());
        std::vector<std::pair<std::string, std::string>> repeated;
        while (repeated.size() < 100'000) repeated.push_back(entries[repeated.size() % entries.size()]);
        return repeated;
    }();
    return list;
}

void BM_MapToEspeak(benchmark::State& state) {
    for (auto _ : state) {
        for (const auto& [word, ipa] : pairs()) benchmark::DoNotOptimize(tessaro::FrenchPhonology::mapToEspeak(ipa, word));
    }
}
BENCHMARK(BM_MapToEspeak)->Unit(benchmark::kMillisecond);

// The same patterns, compiled once: those of the written word over the word, those
// of the phonemes over the IPA.
void BM_PatternAnchor(benchmark::State& state) {
    using platform::text::RegexText;
    using platform::text::RegularExpression;
    const RegularExpression wordPatterns[] = {
        RegularExpression("b[tsc]"), RegularExpression("e(ll|ss|tt|nn|mm|rr)"),
        RegularExpression("o(mm|nn|pp|ll|tt|rr|ff|cc)"), RegularExpression("[ôû][^aeiouyéèêàâîôû]*e?s?$")};
    const RegularExpression phonemePatterns[] = {RegularExpression("ɲ(?!$)"), RegularExpression("(?<=[aeɛ])ɲ$"),
                                                 RegularExpression("(?<=[bdfɡkpstv][lʁ])ij(?=[aeiouyøœɛɔɑə])")};
    for (auto _ : state) {
        for (const auto& [word, ipa] : pairs()) {
            const RegexText wordText(word);
            const RegexText ipaText(ipa);
            for (const auto& pattern : wordPatterns) benchmark::DoNotOptimize(pattern.matches(wordText));
            for (const auto& pattern : phonemePatterns) benchmark::DoNotOptimize(pattern.matches(ipaText));
        }
    }
}
BENCHMARK(BM_PatternAnchor)->Unit(benchmark::kMillisecond);

}  // namespace
