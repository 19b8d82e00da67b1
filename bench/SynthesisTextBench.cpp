// The synthesis text front end against plain anchors on the same data:
// - chunking 1 MB of IPA text at 510 scalars within 3x a plain split into
//   510-scalar pieces (decode and copy only);
// - "cardinal" say-as on 100,000 numbers within 1.5x ICU's spell-out of the same
//   numbers with one formatter;
// - SSML processing of 10 KB with 100 elements within 4x the three element
//   patterns, compiled once, run over the same text.
#include "engine/TTS/SSML/SSMLProcessor.hpp"
#include "engine/TTS/SSML/SayAsInterpreter.hpp"
#include "engine/TTS/Shared/PhonemeChunker.hpp"
#include "platform/text/NumberFormatter.hpp"
#include "platform/text/RegexText.hpp"
#include "platform/text/RegularExpression.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

// About 1 MB of IPA words with spaces and now and then punctuation.
const std::string& ipaText() {
    // The lambda runs once on the first call, so the text is built outside any timed loop and both
    // chunking benchmarks see exactly the same bytes.
    static const std::string text = [] {
        const std::array<std::string_view, 16> symbols{"t", "ə", "ˈ", "m", "eɪ", "ʊ", "ɑ", "ŋ",
                                                       "ʃ", "ð", "ɹ", "ː", "k", "æ", "ɪ", "s"};
        // Fixed seed 11 makes the generated text identical on every run, so timings compare across
        // runs.
        std::mt19937 random(11);
        std::uniform_int_distribution<std::size_t> symbol(0, symbols.size() - 1);
        std::uniform_int_distribution<int> length(2, 9);
        std::uniform_int_distribution<int> pause(0, 11);
        std::string out;
        // Stops only after the size reaches 1,000,000 bytes, so the text ends up slightly longer,
        // by at most one word and its separator.
        while (out.size() < 1'000'000) {
            for (int index = length(random); index > 0; --index) out += symbols[symbol(random)];
            // A draw of 0 out of 0..11 puts a comma after roughly one word in twelve, giving the
            // chunker punctuation to break at.
            out += pause(random) == 0 ? ", " : " ";
        }
        return out;
    }();
    return text;
}

// Counts scalars by skipping UTF-8 continuation bytes (10xxxxxx) and cuts just before the start
// byte of scalar number n+1, so no scalar is split. For example, with 2 per piece, "aəb" gives
// "aə" (3 bytes) and "b".
std::vector<std::string> plainSplit(const std::string& text, std::size_t scalarsPerPiece) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    std::size_t scalars = 0;
    for (std::size_t offset = 0; offset < text.size(); ++offset) {
        if ((static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80) continue;
        if (scalars == scalarsPerPiece) {
            pieces.push_back(text.substr(start, offset - start));
            start = offset;
            scalars = 0;
        }
        ++scalars;
    }
    // The remainder is always pushed, so empty text yields one empty piece.
    pieces.push_back(text.substr(start));
    return pieces;
}

void BM_PlainSplitAnchor(benchmark::State& state) {
    const auto& text = ipaText();
    // 510 matches the chunker's limit in BM_PhonemeChunker, so both process the same text at the
    // same size.
    for (auto _ : state) benchmark::DoNotOptimize(plainSplit(text, 510));
}
BENCHMARK(BM_PlainSplitAnchor)->Unit(benchmark::kMillisecond);

void BM_PhonemeChunker(benchmark::State& state) {
    const auto& text = ipaText();
    const auto& boundaries = tessaro::PhonemeChunker::defaultBoundaryPunctuation();
    for (auto _ : state) benchmark::DoNotOptimize(tessaro::PhonemeChunker::chunk(text, 510, boundaries, true));
}
BENCHMARK(BM_PhonemeChunker)->Unit(benchmark::kMillisecond);

std::vector<std::int64_t> numbers() {
    std::mt19937_64 random(5);
    // Powers 0..18 keep limit within int64 (10^18 < 9.2·10^18). Drawing the power first spreads
    // digit counts evenly instead of filling the set with 18-to-19-digit values. For example,
    // power 0 gives limit 1 and values in -1..1.
    std::uniform_int_distribution<std::int64_t> magnitude(0, 18);
    std::vector<std::int64_t> values;
    for (int index = 0; index < 100'000; ++index) {
        std::int64_t limit = 1;
        for (std::int64_t power = magnitude(random); power > 0; --power) limit *= 10;
        values.push_back(std::uniform_int_distribution<std::int64_t>(-limit, limit)(random));
    }
    return values;
}

void BM_IcuSpellOutAnchor(benchmark::State& state) {
    // numbers() reseeds with 5 on each call, so this anchor and BM_SayAsCardinal use the same
    // 100,000 values.
    const auto values = numbers();
    // The formatter is built once outside the loop, matching the "one formatter" anchor, so its
    // construction is not timed.
    const platform::text::NumberFormatter formatter("en_US_POSIX");
    for (auto _ : state) {
        for (std::int64_t value : values) benchmark::DoNotOptimize(formatter.spellOut(value));
    }
}
BENCHMARK(BM_IcuSpellOutAnchor)->Unit(benchmark::kMillisecond);

void BM_SayAsCardinal(benchmark::State& state) {
    std::vector<std::string> texts;
    // The decimal strings are made before timing, so to_string is not counted against say-as.
    for (std::int64_t value : numbers()) texts.push_back(std::to_string(value));
    for (auto _ : state) {
        for (const auto& text : texts) benchmark::DoNotOptimize(tessaro::SayAsInterpreter::interpret(text, "cardinal"));
    }
}
BENCHMARK(BM_SayAsCardinal)->Unit(benchmark::kMillisecond);

// About 10 KB of prose with 100 elements, a third of each kind.
const std::string& ssmlText() {
    static const std::string text = [] {
        // index % 3 cycles through these, so the 100 elements split 34 phoneme, 33 sub and 33
        // say-as.
        const std::array<std::string, 3> elements{
            "<phoneme alphabet=\"ipa\" ph=\"t\xC9\x99\xCB\x88me\xC9\xAAto\xCA\x8A\">tomato</phoneme>",
            "<sub alias=\"Doctor\">Dr.</sub>",
            "<say-as interpret-as=\"cardinal\">1,234</say-as>",
        };
        std::string out;
        for (int index = 0; index < 100; ++index) {
            out += "The quick brown fox jumps over the lazy dog near ";
            out += elements[static_cast<std::size_t>(index % 3)];
            out += " today. ";
        }
        return out;
    }();
    return text;
}

void BM_ElementPatternsAnchor(benchmark::State& state) {
    using platform::text::RegularExpression;
    const platform::text::RegexOptions anyCase{.caseInsensitive = true};
    // The three patterns are compiled before the loop, so only matching is timed.
    const RegularExpression phoneme("<phoneme\\s+([^>]+)>([^<]*)</phoneme>", anyCase);
    const RegularExpression sub("<sub\\s+([^>]+)>([^<]*)</sub>", anyCase);
    const RegularExpression sayAs("<say-as\\s+([^>]+)>([^<]*)</say-as>", anyCase);
    for (auto _ : state) {
        // The RegexText wrapper is built inside the loop, so its cost is part of the anchor time.
        const platform::text::RegexText text(ssmlText());
        benchmark::DoNotOptimize(phoneme.matches(text));
        benchmark::DoNotOptimize(sub.matches(text));
        benchmark::DoNotOptimize(sayAs.matches(text));
    }
}
BENCHMARK(BM_ElementPatternsAnchor)->Unit(benchmark::kMicrosecond);

void BM_SSMLProcessor(benchmark::State& state) {
    const auto& text = ssmlText();
    for (auto _ : state) benchmark::DoNotOptimize(tessaro::SSMLProcessor::process(text));
}
BENCHMARK(BM_SSMLProcessor)->Unit(benchmark::kMicrosecond);

}  // namespace
