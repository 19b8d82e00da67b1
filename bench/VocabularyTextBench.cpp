// stringSimilarity must stay within 2x a plain byte-wise Levenshtein on short
// ASCII words; word alignment of 2,000 adversarial words must take at most
// 0.1% of their audio time at 150 words a minute (800 s → 0.8 s).
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

// 256 pairs of random 4- to 12-letter words from seed 7. Both benchmarks use the same pairs, so
// they compare like with like.
std::vector<std::pair<std::string, std::string>> wordPairs() {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> length(4, 12);
    std::uniform_int_distribution<int> letter('a', 'z');
    const auto word = [&] {
        std::string out(static_cast<std::size_t>(length(random)), 'a');
        for (char& c : out) c = static_cast<char>(letter(random));
        return out;
    };
    std::vector<std::pair<std::string, std::string>> pairs;
    for (int i = 0; i < 256; ++i) pairs.emplace_back(word(), word());
    return pairs;
}

// One row stands for the whole table. Before row[j] is overwritten it holds the cell above, and
// diagonal carries the previous row's j - 1 cell. For example, "ab" against "b" gives 1.
std::size_t byteLevenshtein(const std::string& a, const std::string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j - 1] + 1, above + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// Baseline for the 2x ratio against stringSimilarity.
void BM_ByteLevenshteinAnchor(benchmark::State& state) {
    const auto pairs = wordPairs();
    for (auto _ : state) {
        for (const auto& [a, b] : pairs) benchmark::DoNotOptimize(byteLevenshtein(a, b));
    }
}
BENCHMARK(BM_ByteLevenshteinAnchor);

void BM_StringSimilarity(benchmark::State& state) {
    const auto pairs = wordPairs();
    for (auto _ : state) {
        for (const auto& [a, b] : pairs) benchmark::DoNotOptimize(tessaro::VocabularyRescorer::stringSimilarity(a, b));
    }
}
BENCHMARK(BM_StringSimilarity);

// The text holds 2,000 copies of "the", every tenth followed by "... , ;" pieces that appear in no
// base word. The base word list is just 2,000 copies of "the".
void BM_AlignAdversarialWords(benchmark::State& state) {
    std::string text;
    std::vector<std::string> words;
    for (int i = 0; i < 2000; ++i) {
        text += i % 10 == 9 ? "the ... , ; " : "the ";
        words.emplace_back("the");
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(tessaro::VocabularyRescorer::alignBaseWordsToUTF8Ranges(text, words));
    }
}
BENCHMARK(BM_AlignAdversarialWords)->Unit(benchmark::kMillisecond);

}  // namespace
