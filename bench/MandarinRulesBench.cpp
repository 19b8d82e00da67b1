// The Mandarin rule layer against plain anchors on the same data:
// - the number normaliser on 10,000 sentences with dates, times, amounts and
//   plain numbers within 1.5x the fourteen patterns, compiled once, matched
//   over the same sentences;
// - the normaliser on 1 MB dense with numbers, as one call, within 12x its
//   first 100 KB (each rule builds its result in one sweep);
// - tone sandhi plus encoding of 1,000,000 syllables within 2x copying the
//   same syllables' bases and tone digits into one string.
#include "engine/TTS/DudevaRer/G2P/Mandarin/MandarinBopomofoMap.hpp"
#include "engine/TTS/DudevaRer/G2P/Mandarin/MandarinNumberNormalizer.hpp"
#include "engine/TTS/DudevaRer/G2P/Mandarin/MandarinToneSandhi.hpp"
#include "platform/text/RegexText.hpp"
#include "platform/text/RegularExpression.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using tessaro::MandarinPinyinNormalizer::Syllable;

std::string sentence(std::mt19937& random) {
    std::uniform_int_distribution<int> kind(0, 5);
    std::uniform_int_distribution<int> small(1, 28);
    std::uniform_int_distribution<int> large(0, 9'999'999);
    const auto number = [&](int value) { return std::to_string(value); };
    switch (kind(random)) {
        // Each template draws its digits from `small` (1 to 28) or `large` (0 to 9,999,999). The
        // month is `small % 12 + 1`, so it stays within 1 to 12: a draw of 13 gives month 2.
        // Template 5 has no digits, so the normaliser also sees text it leaves as it is.
        case 0: return "会议定在2024年" + number(small(random) % 12 + 1) + "月" + number(small(random)) + "日举行。";
        // The hour is `small % 24`, so draws of 24 to 28 wrap to 0 to 4. The minute is `10 +
        // small`, which gives 11 to 38 and always has two digits.
        case 1: return "火车" + number(small(random) % 24) + ":" + number(10 + small(random)) + "出发，别迟到。";
        case 2: return "这件衣服¥" + number(large(random) % 1000) + ".50，那件$" + number(small(random)) + "。";
        case 3: return "增长了" + number(small(random)) + ".5%，约占3/4的份额。";
        case 4: return "全市人口" + number(large(random)) + "人，面积" + number(small(random)) + ".25平方公里。";
        default: return "今天天气很好，我们去公园散步吧。";
    }
}

const std::vector<std::string>& sentences() {
    // Built once on the first call from a fixed seed, so every benchmark that reads it walks the
    // same 10,000 sentences, and the building is never timed.
    static const std::vector<std::string> list = [] {
        std::mt19937 random(7);
        std::vector<std::string> out;
        for (int index = 0; index < 10'000; ++index) out.push_back(sentence(random));
        return out;
    }();
    return list;
}

// About 1 MB of such sentences, as one text.
const std::string& denseText() {
    static const std::string text = [] {
        std::mt19937 random(9);
        std::string out;
        while (out.size() < 1'000'000) out += sentence(random);
        return out;
    }();
    return text;
}

void BM_FourteenPatternsAnchor(benchmark::State& state) {
    const std::array<const char*, 14> patterns{
        R"((\d{4})年(\d{1,2})月(\d{1,2})[日号])", R"((\d{4})年(\d{1,2})月)", R"((\d{4})[-/](\d{1,2})[-/](\d{1,2})\b)",
        R"((\d{4})年)", R"((\d{1,2}):(\d{2}):(\d{2}))", R"((\d{1,2}):(\d{2}))", R"([¥￥](\d+(?:\.\d+)?))",
        R"(\$(\d+(?:\.\d+)?))", R"(€(\d+(?:\.\d+)?))", R"(£(\d+(?:\.\d+)?))", R"((\d+(?:\.\d+)?)%)",
        R"((\d+)/(\d+))", R"(\d+\.\d+)", R"(\d+)"};
    std::vector<std::unique_ptr<platform::text::RegularExpression>> compiled;
    // The patterns are compiled before the timed loop, so this anchor times matching only.
    for (const char* pattern : patterns) compiled.push_back(std::make_unique<platform::text::RegularExpression>(pattern));
    const auto& list = sentences();
    for (auto _ : state) {
        for (const auto& text : list) {
            // Each sentence is prepared once and shared by all fourteen patterns, as the
            // normaliser sees each sentence once.
            const platform::text::RegexText prepared(text);
            for (const auto& regex : compiled) benchmark::DoNotOptimize(regex->matches(prepared));
        }
    }
}
BENCHMARK(BM_FourteenPatternsAnchor)->Unit(benchmark::kMillisecond);

void BM_NumberNormalizerSentences(benchmark::State& state) {
    const auto& list = sentences();
    for (auto _ : state) {
        for (const auto& text : list) benchmark::DoNotOptimize(tessaro::MandarinNumberNormalizer::normalize(text));
    }
}
BENCHMARK(BM_NumberNormalizerSentences)->Unit(benchmark::kMillisecond);

void BM_NumberNormalizerFirst100KB(benchmark::State& state) {
    const auto& text = denseText();
    std::size_t end = 100'000;
    while ((static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    const std::string head = text.substr(0, end);
    for (auto _ : state) benchmark::DoNotOptimize(tessaro::MandarinNumberNormalizer::normalize(head));
}
BENCHMARK(BM_NumberNormalizerFirst100KB)->Unit(benchmark::kMillisecond);

void BM_NumberNormalizer1MB(benchmark::State& state) {
    const auto& text = denseText();
    // This is the same text as the 100 KB case, at about ten times the size, in a single call.
    // Comparing the two shows whether the cost grows faster than the length.
    for (auto _ : state) benchmark::DoNotOptimize(tessaro::MandarinNumberNormalizer::normalize(text));
}
BENCHMARK(BM_NumberNormalizer1MB)->Unit(benchmark::kMillisecond);

const std::vector<Syllable>& syllables() {
    static const std::vector<Syllable> list = [] {
        const std::array<const char*, 16> bases{"ni", "hao", "zhong", "guo", "yi", "bu", "shi", "de",
                                                "xue", "yuan", "wo", "men", "qu", "lv", "er", "jiang"};
        std::mt19937 random(3);
        std::uniform_int_distribution<std::size_t> base(0, bases.size() - 1);
        std::uniform_int_distribution<int> tone(1, 5);
        std::vector<Syllable> out;
        // The tone is drawn from 1 to 5 and the base from the sixteen entries above, with a fixed
        // seed so both syllable benchmarks see the same list.
        for (int index = 0; index < 1'000'000; ++index) out.push_back(Syllable{bases[base(random)], tone(random)});
        return out;
    }();
    return list;
}

void BM_CopyBasesAndTonesAnchor(benchmark::State& state) {
    const auto& list = syllables();
    for (auto _ : state) {
        // The string is rebuilt each round, so its growth is timed, as it is on the sandhi side.
        std::string out;
        for (const auto& syllable : list) {
            out += syllable.base;
            // For tones 1 to 5 this appends a single digit character, for example '3' for tone 3.
            out += static_cast<char>('0' + syllable.tone);
        }
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_CopyBasesAndTonesAnchor)->Unit(benchmark::kMillisecond);

void BM_ToneSandhiAndEncode(benchmark::State& state) {
    // Sandhi changes tones in place and reaches its fixed point in the first
    // round; later rounds make the same comparisons.
    auto copy = syllables();
    // The copy is taken outside the timed loop, so `apply` changes the copy and never the shared
    // list.
    for (auto _ : state) {
        tessaro::MandarinToneSandhi::apply(copy);
        std::string out;
        for (const auto& syllable : copy) {
            // Every syllable is encoded into one string, the same output shape as the anchor, so
            // the two timings compare like for like.
            tessaro::MandarinBopomofoMap::appendEncoded(out, syllable.base, syllable.tone, syllable.erhua);
        }
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_ToneSandhiAndEncode)->Unit(benchmark::kMillisecond);

}  // namespace
