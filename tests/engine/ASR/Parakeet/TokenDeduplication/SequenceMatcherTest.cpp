/*
 * Tests the three SequenceMatcher searches on char and int sequences with a caller-given match
 * predicate. The searches are findSuffixPrefixMatch (the previous sequence's suffix against the
 * current one's prefix), findBoundedSubstringMatch, and findLongestCommonSubsequence. A
 * SequenceMatch holds the left start, right start and length. The cases fix the tie-breaking and
 * the minimum length, and a randomised run checks the subsequence search against exhaustive
 * enumeration.
 */
#include "engine/ASR/Parakeet/TokenDeduplication/SequenceMatcher.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace tessaro {
namespace {

// Plain equality, for the char cases.
const auto same = [](char a, char b) { return a == b; };

std::vector<char> chars(const std::string& text) { return {text.begin(), text.end()}; }

TEST(SequenceMatcherTest, SuffixPrefixTriesTheLongestFirst) {
    struct Case {
        std::string previous;
        std::string current;
        std::int64_t maxOverlap;
        std::optional<SequenceMatch> expected;
    };
    // "abcd"/"cde": suffix "cd" at left 2 equals prefix "cd" at right 0, length 2. A one-element
    // overlap such as "d" is not reported, and neither is any overlap when maxOverlap is 1.
    const Case cases[] = {
        {"abcd", "cde", 12, SequenceMatch{2, 0, 2}},
        {"abcd", "dxy", 12, std::nullopt},  // a single element is never reported
        {"abcd", "cde", 1, std::nullopt},
        {"a", "ab", 12, std::nullopt},
        {"abab", "ababc", 12, SequenceMatch{0, 0, 4}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SequenceMatcher::findSuffixPrefixMatch(chars(c.previous), chars(c.current), c.maxOverlap, same),
                  c.expected)
            << c.previous << " / " << c.current;
    }
    // With an overlap limit of 3 only "bab"/"aba" are compared: no match, then "ab"/"ab".
    EXPECT_EQ(SequenceMatcher::findSuffixPrefixMatch(chars("xabab"), chars("ababc"), 3, same),
              (SequenceMatch{3, 0, 2}));
}

// The third argument limits the search to the tail of previous, and the fourth bounds the search
// in current. Here "ab" at left 1 matches "ab" at right 1.
TEST(SequenceMatcherTest, BoundedSubstringSearchesTheTailNearTheStart) {
    EXPECT_EQ(SequenceMatcher::findBoundedSubstringMatch(chars("xab"), chars("yabz"), 4, 5, same),
              (SequenceMatch{1, 1, 2}));
    // A bound of 1 or 0 excludes the "ab" that starts at right index 1 with length 2.
    EXPECT_EQ(SequenceMatcher::findBoundedSubstringMatch(chars("xab"), chars("yabz"), 4, 1, same), std::nullopt);
    EXPECT_EQ(SequenceMatcher::findBoundedSubstringMatch(chars("xab"), chars("yabz"), 4, 0, same), std::nullopt);
    // "ab" lies before the last three elements of previous: not found.
    EXPECT_EQ(SequenceMatcher::findBoundedSubstringMatch(chars("abxyz"), chars("abq"), 3, 5, same), std::nullopt);
    // Ties go to the smallest left start, then the smallest right start.
    EXPECT_EQ(SequenceMatcher::findBoundedSubstringMatch(chars("abab"), chars("qabab"), 2, 5, same),
              (SequenceMatch{2, 1, 2}));
    // A shared single element ("a") is below the minimum match length.
    EXPECT_EQ(SequenceMatcher::findBoundedSubstringMatch(chars("a"), chars("ab"), 4, 5, same), std::nullopt);
}

TEST(SequenceMatcherTest, LongestCommonSubsequenceExamples) {
    using Matches = std::vector<SequenceMatch>;
    // The LCS of "ab" and "ba" has length 1, and the result pairs the 'b' at left 1 with right 0.
    EXPECT_EQ(SequenceMatcher::findLongestCommonSubsequence(chars("ab"), chars("ba"), same), (Matches{{1, 0, 1}}));
    // Each pair covers one element: 'a' at 0/0 and 'c' at 2/2; 'b' and 'x' are skipped.
    EXPECT_EQ(SequenceMatcher::findLongestCommonSubsequence(chars("abc"), chars("axc"), same),
              (Matches{{0, 0, 1}, {2, 2, 1}}));
    EXPECT_TRUE(SequenceMatcher::findLongestCommonSubsequence(chars("abc"), chars("xyz"), same).empty());
}

TEST(SequenceMatcherTest, MatcherIsCalledWithTheFirstSequenceFirst) {
    // An asymmetric test: left element must be exactly one below the right.
    const auto below = [](int left, int right) { return left + 1 == right; };
    // 1→2 and 5→6 satisfy below(left, right), so both pairs match. Swapping the arguments leaves
    // none.
    EXPECT_EQ(SequenceMatcher::findLongestCommonSubsequence(std::vector<int>{1, 5}, std::vector<int>{2, 6}, below).size(),
              2u);
    EXPECT_TRUE(
        SequenceMatcher::findLongestCommonSubsequence(std::vector<int>{2, 6}, std::vector<int>{1, 5}, below).empty());
}

// Every bit mask picks one subsequence of a. A greedy earliest-match scan through b decides
// whether it fits. With at most 10 elements, that means at most 1024 masks.
std::size_t bruteForceLcs(const std::vector<int>& a, const std::vector<int>& b) {
    // Every subsequence of `a` (as a bit mask), checked as a subsequence of `b`.
    std::size_t best = 0;
    for (std::uint32_t mask = 0; mask < (1u << a.size()); ++mask) {
        std::size_t j = 0;
        std::size_t length = 0;
        bool fits = true;
        for (std::size_t i = 0; i < a.size() && fits; ++i) {
            if (!(mask & (1u << i))) continue;
            while (j < b.size() && b[j] != a[i]) ++j;
            if (j == b.size()) fits = false;
            else {
                ++j;
                ++length;
            }
        }
        if (fits) best = std::max(best, length);
    }
    return best;
}

TEST(SequenceMatcherTest, LongestCommonSubsequenceAgreesWithBruteForce) {
    // Fixed seed, so every run checks the same 300 cases.
    std::mt19937 random(20240611);
    for (int round = 0; round < 300; ++round) {
        // Sizes 1 to 10 keep brute force small, and only four symbols force many repeats.
        std::uniform_int_distribution<int> size(1, 10);
        std::uniform_int_distribution<int> symbol(0, 3);
        std::vector<int> a(static_cast<std::size_t>(size(random)));
        std::vector<int> b(static_cast<std::size_t>(size(random)));
        for (int& value : a) value = symbol(random);
        for (int& value : b) value = symbol(random);
        const auto pairs = SequenceMatcher::findLongestCommonSubsequence(a, b, std::equal_to<int>());
        // Only the length is compared with brute force. The loop below also requires one-element
        // pairs with equal values that strictly increase on both sides.
        ASSERT_EQ(pairs.size(), bruteForceLcs(a, b));
        for (std::size_t k = 0; k < pairs.size(); ++k) {
            EXPECT_EQ(a[pairs[k].leftStartIndex], b[pairs[k].rightStartIndex]);
            EXPECT_EQ(pairs[k].length, 1);
            if (k > 0) {
                EXPECT_GT(pairs[k].leftStartIndex, pairs[k - 1].leftStartIndex);
                EXPECT_GT(pairs[k].rightStartIndex, pairs[k - 1].rightStartIndex);
            }
        }
    }
}

}  // namespace
}  // namespace tessaro
