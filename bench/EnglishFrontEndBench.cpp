// The English front end against plain anchors on the same data, in one run:
// - normaliser plus phonemizer (a counting one-token fallback) on the GPL-3 text
//   repeated to 1 MB, at least 10x espeak-ng's characters per second on the same
//   file, espeak-ng's start-up subtracted;
// - normalize on 10,000 sentences without numbers within 1.5x the ICU scans of the
//   same patterns compiled once; on 1 MB dense with numbers within 12x its
//   first 100 KB;
// - ensureLoaded of a generated lexicon within 1.5x nlohmann-json parsing it.
// The lexicon comes from scripts/bench-data/english-lexicon (wamerican and
// espeak-ng). Before timing, the possessive rule must agree with the lexicon's
// own possessive entries for 94% of them, or the run fails.
#include "bench/AnchorProgram.hpp"
#include "engine/TTS/DudevaRer/G2P/English/DudevaRerEnglishPhonemizer.hpp"
#include "engine/TTS/Shared/EnglishTextNormalizer.hpp"
#include "engine/TTS/Shared/LexiconAssetCache.hpp"
#include "platform/foundation/FileSystem.hpp"
#include "platform/text/RegexText.hpp"
#include "platform/text/RegularExpression.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using tessaro::DudevaRerEnglishPhonemizer;
using tessaro::LexiconAssetCache;

const std::filesystem::path& dataFolder() {
    static const std::filesystem::path folder = [] {
        const auto path = std::filesystem::temp_directory_path() / "quenly-bench-english";
        std::filesystem::create_directories(path);
        return path;
    }();
    return folder;
}

// Generated once per machine: the generator runs espeak-ng over about 100,000 words.
const std::filesystem::path& lexiconFolder() {
    static const std::filesystem::path folder = [] {
        const auto file = dataFolder() / LexiconAssetCache::fileName;
        if (!std::filesystem::exists(file)) {
            const std::string command =
                "'" QUENLY_SOURCE_DIR "/scripts/bench-data/english-lexicon' '" + file.string() + "'";
            if (std::system(command.c_str()) != 0) {
                std::fprintf(stderr, "scripts/bench-data/english-lexicon failed\n");
                std::exit(1);
            }
        }
        return dataFolder();
    }();
    return folder;
}

const nlohmann::json& lexiconJson() {
    static const nlohmann::json json =
        nlohmann::json::parse(platform::foundation::FileSystem::readFile(lexiconFolder() / LexiconAssetCache::fileName));
    return json;
}

std::unordered_set<std::string> everyToken() {
    std::unordered_set<std::string> tokens;
    for (const auto* table : {&lexiconJson()["lower"], &lexiconJson()["caseSensitive"]}) {
        for (const auto& entry : *table) {
            for (const auto& token : entry) tokens.insert(token.get<std::string>());
        }
    }
    return tokens;
}

const tessaro::EnglishLexicons& lexicons() {
    static const tessaro::EnglishLexicons tables = [] {
        LexiconAssetCache cache;
        cache.ensureLoaded(lexiconFolder(), everyToken());
        return cache.lexicons();
    }();
    return tables;
}

const std::set<std::string, std::less<>> punctuation{".", ",", ";", ":", "!", "?"};

std::string suffixClass(const std::vector<std::string>& rest) {
    if (rest == std::vector<std::string>{"s"}) return "s";
    if (rest == std::vector<std::string>{"z"}) return "z";
    if (rest.size() == 2 && rest[1] == "z") return "ᵻz";
    return "?";
}

std::string joined(const std::vector<std::string>& tokens, std::size_t count) {
    std::string text;
    for (std::size_t index = 0; index < count; ++index) text += tokens[index];
    return text;
}

// For each X's whose stem X is an entry: without X's in the lexicon, the
// phonemizer must give X's phonemes and a suffix of the class the file gives.
void checkPossessives() {
    static const bool checked = [] {
        auto words = lexicons().word;
        std::vector<std::pair<std::string, std::vector<std::string>>> possessives;
        for (const auto& [word, tokens] : words) {
            if (word.size() > 2 && word.ends_with("'s") && words.contains(word.substr(0, word.size() - 2))) {
                possessives.emplace_back(word, tokens);
            }
        }
        for (const auto& [word, tokens] : possessives) words.erase(word);
        const DudevaRerEnglishPhonemizer phonemizer(words, lexicons().caseSensitive, {}, {});
        const auto none = [](const std::string&) -> std::optional<std::vector<std::string>> { return std::nullopt; };
        // Entries that do not read as the stem and a suffix (espeak-ng drops the "'s" of
        // abbreviations) give no class to agree with.
        std::size_t agreeing = 0;
        std::size_t compared = 0;
        for (const auto& [word, fileTokens] : possessives) {
            const auto& stem = words.at(word.substr(0, word.size() - 2));
            const bool stemFirst = fileTokens.size() > stem.size() && std::equal(stem.begin(), stem.end(), fileTokens.begin());
            if (!stemFirst) continue;
            const std::string expected = joined(stem, stem.size());
            const auto fileClass = suffixClass({fileTokens.begin() + static_cast<std::ptrdiff_t>(stem.size()), fileTokens.end()});
            if (fileClass == "?") continue;
            ++compared;
            std::string ours;
            try {
                ours = phonemizer.phonemize(word, none);
            } catch (const std::exception&) {
                continue;
            }
            if (ours.starts_with(expected) && ours.substr(expected.size()) == fileClass) ++agreeing;
        }
        const double agreement = compared == 0 ? 0 : static_cast<double>(agreeing) / static_cast<double>(compared);
        std::fprintf(stderr, "possessive agreement: %zu of %zu (%.2f%%)\n", agreeing, compared, 100 * agreement);
        // espeak-ng reads about one possessive in twenty against its own plural of the
        // same word (cage's /keɪdʒz/ beside cages /keɪdʒᵻz/, hope's /hoʊpz/), so a sound
        // rule stays near 95%; a broken one falls far below.
        if (agreement < 0.94) {
            std::fprintf(stderr, "the possessive rule disagrees with the lexicon\n");
            std::exit(1);
        }
        return true;
    }();
    (void)checked;
}

const std::string& licenceText() {
    static const std::string text = [] {
        const auto licence = platform::foundation::FileSystem::readFile("/usr/share/common-licenses/GPL-3");
        std::string out;
        while (out.size() < 1'000'000) out += licence;
        return out;
    }();
    return text;
}

void BM_NormalizerAndPhonemizer(benchmark::State& state) {
    checkPossessives();
    const DudevaRerEnglishPhonemizer phonemizer(lexicons().word, lexicons().caseSensitive, {}, punctuation);
    std::size_t fallbackCalls = 0;
    const auto counting = [&](const std::string&) -> std::optional<std::vector<std::string>> {
        ++fallbackCalls;
        return std::vector<std::string>{"x"};
    };
    for (auto _ : state) {
        benchmark::DoNotOptimize(phonemizer.phonemize(tessaro::EnglishTextNormalizer::normalize(licenceText()), counting));
    }
    state.counters["chars/s"] = benchmark::Counter(static_cast<double>(licenceText().size()) * static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate);
    state.counters["fallbacks"] = static_cast<double>(fallbackCalls) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_NormalizerAndPhonemizer)->Unit(benchmark::kMillisecond);

double espeakSeconds(const std::filesystem::path& file) {
    const std::string command = "espeak-ng -q --ipa -v en-us -f '" + file.string() + "' > /dev/null";
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "espeak-ng failed\n");
        std::exit(1);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_EspeakAnchor(benchmark::State& state) {
    if (bench::skipWithoutAnchor(state, {"espeak-ng", "espeak-ng"})) return;
    const auto text = dataFolder() / "licence.txt";
    const auto empty = dataFolder() / "empty.txt";
    std::ofstream(text, std::ios::binary | std::ios::trunc) << licenceText();
    std::ofstream(empty, std::ios::binary | std::ios::trunc) << "";
    for (auto _ : state) state.SetIterationTime(std::max(espeakSeconds(text) - espeakSeconds(empty), 1e-6));
    state.counters["chars/s"] = benchmark::Counter(static_cast<double>(licenceText().size()) * static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EspeakAnchor)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

std::vector<std::string> plainSentences() {
    const std::array<std::string_view, 12> words{"the", "quick", "brown", "fox", "jumps", "over",
                                                 "lazy", "dog", "near", "river", "Bob's", "well-known"};
    std::mt19937 random(3);
    std::uniform_int_distribution<std::size_t> word(0, words.size() - 1);
    std::vector<std::string> sentences;
    for (int index = 0; index < 10'000; ++index) {
        std::string sentence = "Then";
        for (int count = 0; count < 12; ++count) (sentence += ' ') += words[word(random)];
        sentences.push_back(sentence + ".");
    }
    return sentences;
}

void BM_NormalizeSentences(benchmark::State& state) {
    const auto sentences = plainSentences();
    for (auto _ : state) {
        for (const auto& sentence : sentences) benchmark::DoNotOptimize(tessaro::EnglishTextNormalizer::normalize(sentence));
    }
}
BENCHMARK(BM_NormalizeSentences)->Unit(benchmark::kMillisecond);

// The scans a text without markers or digits meets, each pattern compiled once.
void BM_PatternScansAnchor(benchmark::State& state) {
    using platform::text::RegularExpression;
    const RegularExpression lines(R"((^[ \t]*|[;:,.]\s)([ivx]{1,7}|[IVX]{1,7})(\)(?![\p{L}0-9])|\.(?=\s)))",
                                  platform::text::RegexOptions{.anchorsMatchLines = true});
    const RegularExpression patterns[] = {
        RegularExpression(R"((?<!\p{L})\(([ivx]{1,7}|[IVX]{1,7})\)(?![\p{L}0-9]))"),
        RegularExpression(R"((?<![A-Za-z0-9.,:])(1[0-2]|[1-9]):([0-5][0-9])\s*([AaPp])(?:\.[Mm]\.?|[Mm])(?![A-Za-z]))"),
        RegularExpression(R"((?<![A-Za-z0-9.,:])'?([0-9]{4}|[0-9]{2})s(?![A-Za-z0-9]))"),
        RegularExpression(R"((?<![A-Za-z0-9.,:])([0-9]+)\.([0-9]+)(?![A-Za-z0-9])(?![.,:][0-9]))"),
        RegularExpression(R"((?<![A-Za-z0-9.,:])([0-9]+)(st|nd|rd|th)(?![A-Za-z]))"),
        RegularExpression(R"((?<![A-Za-z0-9.,:])(0[0-9]+)(?![A-Za-z0-9])(?![.,:][0-9]))"),
        RegularExpression(R"((?<![A-Za-z0-9.,:])([0-9]{4})(?![A-Za-z0-9])(?![.,:][0-9]))"),
        RegularExpression(R"((?<![A-Za-z0-9.,:])([0-9]+)(?![A-Za-z0-9])(?![.,:][0-9]))"),
    };
    const auto sentences = plainSentences();
    for (auto _ : state) {
        for (const auto& sentence : sentences) {
            const platform::text::RegexText text(sentence);
            benchmark::DoNotOptimize(lines.matches(text));
            for (const auto& pattern : patterns) benchmark::DoNotOptimize(pattern.matches(text));
        }
    }
}
BENCHMARK(BM_PatternScansAnchor)->Unit(benchmark::kMillisecond);

// Prose dense with every numeric form, to about `size` bytes.
std::string numericText(std::size_t size) {
    const std::array<std::string_view, 8> forms{"at 3:45 pm", "the 1990s", "3.14", "the 21st", "007", "in 1066", "42", "2100"};
    std::mt19937 random(9);
    std::uniform_int_distribution<std::size_t> form(0, forms.size() - 1);
    std::string text;
    while (text.size() < size) (text += forms[form(random)]) += " and then ";
    return text;
}

void BM_NormalizeDense(benchmark::State& state) {
    const auto text = numericText(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(tessaro::EnglishTextNormalizer::normalize(text));
}
BENCHMARK(BM_NormalizeDense)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void BM_EnsureLoaded(benchmark::State& state) {
    const auto tokens = everyToken();
    for (auto _ : state) {
        LexiconAssetCache cache;
        cache.ensureLoaded(lexiconFolder(), tokens);
        benchmark::DoNotOptimize(cache);
    }
}
BENCHMARK(BM_EnsureLoaded)->Unit(benchmark::kMillisecond);

void BM_JsonParseAnchor(benchmark::State& state) {
    const auto file = lexiconFolder() / LexiconAssetCache::fileName;
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(platform::foundation::FileSystem::readFile(file)));
}
BENCHMARK(BM_JsonParseAnchor)->Unit(benchmark::kMillisecond);

}  // namespace
