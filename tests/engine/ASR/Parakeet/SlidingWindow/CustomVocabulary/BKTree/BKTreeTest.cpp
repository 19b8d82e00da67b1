/*
 * Checks a BK-tree over custom vocabulary terms. A search returns every term whose lowercased text
 * lies within a Levenshtein bound of the lowercased query, together with that distance. Random
 * trees are compared against a full scan over all terms, so the tree's pruning must never drop or
 * add a match.
 */
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/BKTree/BKTree.hpp"

#include "engine/Shared/StringUtils.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tessaro {
namespace {

using Found = std::multiset<std::pair<std::string, std::int64_t>>;

// Builds each term from its text alone.
std::vector<CustomVocabularyTerm> termsOf(const std::vector<std::string>& texts) {
    std::vector<CustomVocabularyTerm> terms;
    for (const auto& text : texts) terms.emplace_back(text);
    return terms;
}

// A multiset ignores result order and keeps duplicate (text, distance) pairs.
Found found(const std::vector<BKTree::SearchResult>& results) {
    Found set;
    for (const auto& result : results) set.emplace(result.term.text, result.distance);
    return set;
}

TEST(BKTreeTest, SearchWithinTheBound) {
    const BKTree tree(termsOf({"cat", "bat", "cart"}));
    // "CAT" matches "cat" at distance 0, so queries are compared in lowercase.
    EXPECT_EQ(found(tree.search("CAT", 1)), (Found{{"cat", 0}, {"bat", 1}, {"cart", 1}}));
    EXPECT_EQ(found(tree.search("CAT", 0)), (Found{{"cat", 0}}));
    // A negative bound finds nothing, and the largest int64 bound returns every term without
    // overflowing.
    EXPECT_TRUE(tree.search("cat", -1).empty());
    EXPECT_EQ(tree.search("cat", std::numeric_limits<std::int64_t>::max()).size(), 3u);
    EXPECT_FALSE(tree.isEmpty());
    EXPECT_EQ(tree.count(), 3u);
}

TEST(BKTreeTest, EmptyTree) {
    const BKTree tree({});
    EXPECT_TRUE(tree.isEmpty());
    EXPECT_EQ(tree.count(), 0u);
    EXPECT_TRUE(tree.search("", 5).empty());
}

TEST(BKTreeTest, TermsWithOneLowercasedTextAreBothFound) {
    // "iOS" and "ios" lowercase to the same text, yet both stay in the tree and both are returned.
    const BKTree tree(termsOf({"iOS", "ios", "Helm"}));
    EXPECT_EQ(tree.count(), 3u);
    EXPECT_EQ(found(tree.search("IOS", 0)), (Found{{"iOS", 0}, {"ios", 0}}));
    const auto results = tree.search("ios", 0);
    ASSERT_FALSE(results.empty());
    EXPECT_EQ(results.front().normalizedText, "ios");
}

// The pruned search finds exactly what comparing every term finds.
TEST(BKTreeTest, AgreesWithAFullScan) {
    std::mt19937 random(11);
    std::uniform_int_distribution<int> length(1, 7);
    std::uniform_int_distribution<int> letter(0, 4);
    const auto word = [&] {
        std::string text;
        // Only 'E' is uppercase in this alphabet, so lowering a query just maps 'E' to 'e', as on
        // the next lines.
        for (int i = length(random); i > 0; --i) text += "abcdE"[letter(random)];
        return text;
    };
    for (int round = 0; round < 20; ++round) {
        std::vector<std::string> texts;
        for (int i = 0; i < 60; ++i) texts.push_back(word());
        const auto terms = termsOf(texts);
        const BKTree tree(terms);
        for (int query = 0; query < 10; ++query) {
            const std::string text = word();
            std::string lowered = text;
            std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](char c) { return c == 'E' ? 'e' : c; });
            // Bounds 0 to 3 cover exact matches up to words that differ in almost every letter.
            for (std::int64_t bound = 0; bound <= 3; ++bound) {
                Found expected;
                for (const auto& term : terms) {
                    const auto distance = StringUtils::levenshteinDistance(lowered, term.textLowercased);
                    if (distance <= bound) expected.emplace(term.text, distance);
                }
                EXPECT_EQ(found(tree.search(text, bound)), expected) << text << " within " << bound;
            }
        }
    }
}

}  // namespace
}  // namespace tessaro
