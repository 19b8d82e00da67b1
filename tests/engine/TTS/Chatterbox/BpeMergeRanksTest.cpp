/*
 * Checks that BpeMergeRanks, which merges symbols from a reusable workspace, produces the same
 * symbols as a plain reference loop. The reference rescans every adjacent pair on each pass and
 * joins the leftmost pair of lowest rank. Both are compared over ten thousand generated texts with
 * learnt merges and over hand-made overlapping pairs. Input text is first byte-mapped and split
 * into Unicode scalars, one symbol each.
 */
#include "engine/TTS/Chatterbox/Tokenizer/BpeMergeRanks.hpp"

#include "engine/TTS/Chatterbox/Tokenizer/ByteLevelBpe.hpp"
#include "platform/text/UnicodeText.hpp"
#include "tests/support/ByteLevelBpeFixture.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace tessaro {
namespace {

using Symbols = std::vector<std::string>;

// The one-pair-per-pass loop, written plainly: rescan every adjacent pair, join
// the leftmost pair of the lowest rank, repeat.
Symbols plainMerge(Symbols symbols, const std::map<std::string, std::int64_t>& ranks) {
    while (symbols.size() >= 2) {
        // −1 marks that no ranked pair has been found in this pass.
        std::int64_t bestRank = -1;
        std::size_t best = 0;
        for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
            const auto found = ranks.find(symbols[i] + " " + symbols[i + 1]);
            // The strict comparison keeps the leftmost pair when ranks tie.
            if (found != ranks.end() && (bestRank < 0 || found->second < bestRank)) {
                bestRank = found->second;
                best = i;
            }
        }
        if (bestRank < 0) break;
        symbols[best] += symbols[best + 1];
        symbols.erase(symbols.begin() + static_cast<std::ptrdiff_t>(best) + 1);
    }
    return symbols;
}

Symbols heapMerge(const std::string& mapped, const BpeMergeRanks& ranks) {
    // The static workspace is shared by every call, so each comparison also checks that
    // `setScalars` clears what the previous text left behind.
    static BpeMergeRanks::Workspace workspace;  // reused, as within one text
    workspace.setScalars(mapped);
    Symbols out;
    for (const auto symbol : ranks.merge(workspace)) out.emplace_back(symbol);
    return out;
}

Symbols scalars(const std::string& mapped) {
    Symbols out;
    for (const char32_t scalar : platform::text::UnicodeText::scalars(mapped)) {
        out.emplace_back();
        platform::text::UnicodeText::appendUtf8(out.back(), scalar);
    }
    return out;
}

TEST(BpeMergeRanks, JoinsWhatThePlainLoopJoins) {
    // Learns 80 merges from the sample text; each merge's rank is its position in the learnt list.
    const auto learnt = testsupport::ByteLevelVocabulary::learnt(testsupport::sampleText(), 80);
    BpeMergeRanks ranks;
    std::map<std::string, std::int64_t> plainRanks;
    std::int64_t rank = 0;
    for (const auto& [left, right] : learnt.merges) {
        ranks.set(left + " " + right, rank);
        plainRanks[left + " " + right] = rank++;
    }
    testsupport::TextGenerator generator(7);
    for (int i = 0; i < 10000; ++i) {
        const std::string mapped = ByteLevelBpe::mapBytes(generator.next());
        ASSERT_EQ(heapMerge(mapped, ranks), plainMerge(scalars(mapped), plainRanks)) << mapped;
    }
}

TEST(BpeMergeRanks, OverlappingPairsJoinLeftmostFirst) {
    BpeMergeRanks ranks;
    ranks.set("a a", 0);
    ranks.set("aa a", 1);
    ranks.set("b c", 5);
    ranks.set("a b", 5);
    ranks.set("b c", 2);  // a key set twice keeps the later rank
    const std::map<std::string, std::int64_t> plain = {{"a a", 0}, {"aa a", 1}, {"a b", 5}, {"b c", 2}};
    // Empty and one-letter words must come back unchanged, since they have no pair to merge.
    for (const std::string word : {"aaa", "aaaa", "aaaaa", "abc", "aabcaa", "", "a"}) {
        EXPECT_EQ(heapMerge(word, ranks), plainMerge(scalars(word), plain)) << word;
    }
    EXPECT_EQ(heapMerge("aaa", ranks), (Symbols{"aaa"}));
    // "aaaa" first joins its leftmost "a a" into "aa a a". The rank-0 pair "a a" then becomes "aa
    // aa", and "aa aa" has no rank, so two symbols remain.
    EXPECT_EQ(heapMerge("aaaa", ranks), (Symbols{"aa", "aa"}));
    // With "b c" re-ranked to 2 it outranks "a b" at 5, so "abc" becomes "a" and "bc" and stops
    // there, because "a bc" has no rank.
    EXPECT_EQ(heapMerge("abc", ranks), (Symbols{"a", "bc"}));
}

}  // namespace
}  // namespace tessaro
