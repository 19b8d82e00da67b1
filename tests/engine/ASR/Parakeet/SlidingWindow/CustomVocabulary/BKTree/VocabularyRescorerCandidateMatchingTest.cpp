/*
 * Tests how the rescorer picks vocabulary candidates for one transcript word, on its own and glued
 * or joined to up to three following words, in both its linear scan and its tree-indexed search. A
 * fixture context gives a base similarity threshold of 0.5, and the test-access hook switches the
 * tree on or off. Each case compares the returned candidates in order: term text, similarity
 * within 1e-4, and how many words the match spans. Separate tests cover the rescorer as
 * constructed, a caller-given search floor that only widens the tree search, and thresholds that
 * are not usable numbers.
 */
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "tests/engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyRescorerTestAccess.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace tessaro {
namespace {

// Picks which search the rescorer is rebuilt with: the linear scan or the tree index.
enum class Mode { scan, index };

struct Expected {
    std::string term;
    float similarity;
    int spanLength;
};

// Only the text and the per-term similarity floor vary between cases, so weight, aliases and both
// id lists stay empty.
CustomVocabularyTerm term(std::string text, std::optional<float> minSimilarity = std::nullopt) {
    return CustomVocabularyTerm(std::move(text), std::nullopt, std::nullopt, std::nullopt, std::nullopt, minSimilarity);
}

VocabularyRescorer rescorer(std::vector<CustomVocabularyTerm> terms, Mode mode) {
    // The settings are alpha, minimum CTC score, minimum similarity, minimum combined confidence
    // and minimum term length, in that order. This makes the rescorer's own similarity threshold
    // 0.5.
    CustomVocabularyContext vocabulary{std::move(terms), 0.5f, -12.0f, 0.5f, 0.54f, 3};
    VocabularyRescorer plain(nullptr, std::move(vocabulary), nullptr, VocabularyRescorer::Config::defaultConfig());
    // The rescorer is built plainly first and then rebuilt word-centric, with the tree used only
    // in index mode.
    return VocabularyRescorerTestAccess::wordCentric(plain, mode == Mode::index);
}

void expectMatches(const std::vector<VocabularyRescorer::CandidateMatch>& found, const std::vector<Expected>& expected,
                   const std::string& name) {
    // A count mismatch stops the per-item checks, which would otherwise read past the shorter
    // vector.
    ASSERT_EQ(found.size(), expected.size()) << name;
    for (std::size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i].term.text, expected[i].term) << name << " #" << i;
        EXPECT_NEAR(found[i].similarity, expected[i].similarity, 1e-4) << name << " #" << i;
        EXPECT_EQ(found[i].spanLength, expected[i].spanLength) << name << " #" << i;
    }
}

TEST(VocabularyRescorerCandidateMatchingTest, FindsTermsAloneGluedAndAsPhrases) {
    // One call of findCandidateTermsForWord with a threshold of 0.5 and no search floor.
    struct Case {
        std::string name;
        Mode mode;
        std::vector<CustomVocabularyTerm> terms;
        std::string word;
        // The words that follow `word` and may be glued to it or joined with spaces. At most three
        // are used: for the term "a b c d e" the widest span is "a b c d", 2 deletions over 9
        // characters (1 - 2/9), then "a b c" (1 - 4/9), and "a b" at 1 - 6/9 falls under 0.5.
        std::vector<std::string> adjacent;
        // The order is highest similarity first, then the longer span, then vocabulary order.
        std::vector<Expected> expected;
    };
    // The glued "ab" is 1 edit from "abc" over 3 characters, which gives 2/3. The expected value
    // scales this by the square root of the length ratio 2/3, and the tree's glued phrase matches
    // follow the same pattern: "newyork" against "new york" is 0.875 * sqrt(7/8).
    const float sqrtTwoThirds = std::sqrt(2.0f / 3.0f);
    // Worked example: "cuber" glued to "netes" is one substitution from the 10-letter term, which
    // gives 0.9. The tree also compares the spaced "cuber netes", which is 2 edits over 11
    // characters. In the floor cases, "kubernatis" is 2 edits from the first term (0.8), under
    // that term's own 0.9, and 1 edit from the second (0.9).
    const std::vector<Case> cases{
        {"glued to the next word", Mode::scan, {term("Kubernetes")}, "cuber", {"netes"}, {{"Kubernetes", 0.9f, 2}}},
        // The tree tries every term at every span, the phrase too.
        {"glued, from the tree", Mode::index, {term("Kubernetes")}, "cuber", {"netes"},
         {{"Kubernetes", 0.9f, 2}, {"Kubernetes", 1.0f - 2.0f / 11.0f, 2}}},
        // ‘abc’ glued from three words would be a perfect fit, but is too short to be formed.
        {"no triple under six characters", Mode::scan, {term("abc")}, "a", {"b", "c"},
         {{"abc", (2.0f / 3.0f) * sqrtTwoThirds, 2}}},
        {"no triple under six characters, from the tree", Mode::index, {term("abc")}, "a", {"b", "c"},
         {{"abc", 0.6f, 3}, {"abc", (2.0f / 3.0f) * sqrtTwoThirds, 2}}},
        {"phrases of two and three words, never the word alone", Mode::scan, {term("New York")}, "new",
         {"york", "city"}, {{"New York", 1.0f, 2}, {"New York", 1.0f - 5.0f / 13.0f, 3}}},
        {"phrases from the tree, never the word alone", Mode::index, {term("New York")}, "new", {"york", "city"},
         {{"New York", 1.0f, 2}, {"New York", 0.875f * std::sqrt(7.0f / 8.0f), 2}}},
        {"only three following words", Mode::scan, {term("a b c d e")}, "a", {"b", "c", "d", "e"},
         {{"a b c d e", 1.0f - 2.0f / 9.0f, 4}, {"a b c d e", 1.0f - 4.0f / 9.0f, 3}}},
        {"a term's own floor", Mode::scan, {term("Kubernetes", 0.9f), term("Kubernatos")}, "kubernatis", {},
         {{"Kubernatos", 0.9f, 1}}},
        {"a term's own floor, from the tree", Mode::index, {term("Kubernetes", 0.9f), term("Kubernatos")},
         "kubernatis", {}, {{"Kubernatos", 0.9f, 1}}},
        {"equal similarity: the longer span first", Mode::scan, {term("abcdz"), term("abcde pqxy")}, "abcde",
         {"pqrs"}, {{"abcde pqxy", 0.8f, 2}, {"abcdz", 0.8f, 1}}},
        {"equal similarity from the tree", Mode::index, {term("abcdz"), term("abcde pqxy")}, "abcde", {"pqrs"},
         {{"abcde pqxy", 0.8f, 2}, {"abcdz", 0.8f, 1}, {"abcde pqxy", 0.7f * std::sqrt(0.9f), 2}}},
        {"equal similarity and span: vocabulary order", Mode::scan, {term("alphz"), term("alphy")}, "alphx", {},
         {{"alphz", 0.8f, 1}, {"alphy", 0.8f, 1}}},
        {"equal similarity and span, other order", Mode::scan, {term("alphy"), term("alphz")}, "alphx", {},
         {{"alphy", 0.8f, 1}, {"alphz", 0.8f, 1}}},
        {"an empty word", Mode::scan, {term("alpha")}, "", {"alpha"}, {}},
        {"an empty word, from the tree", Mode::index, {term("alpha")}, "", {"alpha"}, {}},
        {"a term that normalises to nothing", Mode::scan, {term("!!!")}, "abc", {}, {}},
    };
    // Each case builds a fresh rescorer so that no case sees another case's vocabulary or index.
    for (const Case& c : cases) {
        expectMatches(rescorer(c.terms, c.mode).findCandidateTermsForWord(c.word, c.adjacent, 0.5f, std::nullopt),
                      c.expected, c.name);
    }
}

TEST(VocabularyRescorerCandidateMatchingTest, WithTheSwitchOffTheRescorerScans) {
    CustomVocabularyContext vocabulary{{term("New York")}, 0.5f, -12.0f, 0.5f, 0.54f, 3};
    // With the constants' tree switch off, a rescorer built directly uses the scan.
    const VocabularyRescorer plain(nullptr, vocabulary, nullptr, VocabularyRescorer::Config::defaultConfig());
    // The scan never compares a two-word term with a word glued to its neighbour.
    expectMatches(plain.findCandidateTermsForWord("new", {"york"}, 0.5f, std::nullopt), {{"New York", 1.0f, 2}},
                  "created rescorer");
}

TEST(VocabularyRescorerCandidateMatchingTest, ALowerSearchFloorWidensTheTreeSearchOnly) {
    // ‘abcdefxy’ is 2 edits from ‘abcdefgh’ (0.75) and 1 from ‘abcdefxz’ (0.875).
    const auto tree = rescorer({term("abcdefgh", 0.5f), term("abcdefxz")}, Mode::index);
    struct Case {
        std::string name;
        std::optional<float> floor;
        std::vector<Expected> expected;
    };
    const std::vector<Case> cases{
        {"the argument's 0.9 allows no edit", std::nullopt, {}},
        // The other term is found too but keeps the argument's threshold.
        {"a floor of 0.5 allows three edits", 0.5f, {{"abcdefgh", 0.75f, 1}}},
        {"a higher floor never narrows", 0.95f, {}},
    };
    for (const Case& c : cases) {
        // The threshold stays 0.9 throughout; only the floor changes. The 0.95 floor gives the
        // same empty result as no floor at all.
        expectMatches(tree.findCandidateTermsForWord("abcdefxy", {}, 0.9f, c.floor), c.expected, c.name);
    }
}

TEST(VocabularyRescorerCandidateMatchingTest, ThresholdsThatAreNotNumbersFindNothing) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        std::string name;
        Mode mode;
        float minSimilarity;
        std::optional<float> floor;
    };
    // Every case must return nothing even though "alpha" matches itself exactly. The cases are a
    // NaN threshold, a negative infinite or huge negative floor, and thresholds above 1.
    const std::vector<Case> cases{
        {"NaN threshold", Mode::scan, nan, std::nullopt},
        {"NaN threshold", Mode::index, nan, std::nullopt},
        {"infinite floor", Mode::index, 0.5f, -inf},
        {"tolerance beyond 64 bits", Mode::index, 0.5f, -1e30f},
        {"thresholds over 1", Mode::index, 2.0f, 2.0f},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(rescorer({term("alpha")}, c.mode).findCandidateTermsForWord("alpha", {"beta"}, c.minSimilarity, c.floor).empty())
            << c.name;
    }
}

}  // namespace
}  // namespace tessaro
