/*
 * Tests the vocabulary-bias helper that turns custom terms into boosted candidate piece ids for
 * decoding. A small piece table maps ids to word pieces, where '▁' marks a word start. biasOf
 * builds a bias from terms with the default boost, and at() builds an expected candidate list
 * whose ids all share one boost. The tests cover which terms and surfaces are kept and at what
 * boost, how surfaces are normalised into piece form, and how the candidates change as emitted
 * pieces are observed or the match state is reset.
 */
#include "engine/ASR/Parakeet/Streaming/Nemotron/NemotronVocabularyBias.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using tessaro::CustomVocabularyTerm;
using tessaro::NemotronVocabularyBias;
using Candidate = NemotronVocabularyBias::Candidate;

namespace {

// Ids 8 and 9 are CJK pieces with no word-start marker, and id 10 is a tag, which is used to show
// that tags leave matching untouched.
const std::map<std::int64_t, std::string> pieces{{1, "▁n"},   {2, "▁ne"},  {3, "▁new"},   {4, "▁yo"},
                                                 {5, "▁york"}, {6, "rk"},  {7, "▁New"},   {8, "東京"},
                                                 {9, "タワー"}, {10, "<en>"}, {11, "▁y"},   {12, "▁gpu"}};

// Candidates are compared by vector equality, so the ids must be listed in the order candidates()
// yields them; the tests list them ascending.
std::vector<Candidate> at(std::initializer_list<std::int64_t> ids, float boost = 4.5f) {
    std::vector<Candidate> result;
    for (const auto id : ids) result.push_back({id, boost});
    return result;
}

// make returns nullptr when no term is usable, as the last check of the first test shows.
std::unique_ptr<NemotronVocabularyBias> biasOf(std::vector<CustomVocabularyTerm> terms) {
    return NemotronVocabularyBias::make(terms, pieces, NemotronVocabularyBias::defaultBoost);
}

TEST(NemotronVocabularyBiasTest, KeepsTermsByWeightAndLength) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        CustomVocabularyTerm term;
        float boost;
        std::vector<std::string> surfaces;
    };
    // As the cases show, weight 6.0 is kept but 6.5 and NaN fall back to 4.5; zero and negative
    // weights are returned by boostOf but leave no surface. Latin surfaces of two letters ("AI",
    // "ML") are dropped and three letters ("GPU") are kept, while the two-character CJK "東京" is
    // kept.
    const std::vector<Case> cases{
        {{"Kubernetes", 6.0f}, 6.0f, {"Kubernetes"}},
        {{"Kubernetes", 6.5f}, 4.5f, {"Kubernetes"}},
        {{"Kubernetes", nan}, 4.5f, {"Kubernetes"}},
        {{"Kubernetes", 0.0f}, 0.0f, {}},
        {{"Kubernetes", -1.0f}, -1.0f, {}},
        {{"AI"}, 4.5f, {}},
        {{"GPU"}, 4.5f, {"GPU"}},
        {{"東京"}, 4.5f, {"東京"}},
        {{"a b"}, 4.5f, {}},
        {{""}, 4.5f, {}},
        {{"   "}, 4.5f, {}},
        {{"AI", std::nullopt, std::vector<std::string>{"Artificial", "ML"}}, 4.5f, {"Artificial"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NemotronVocabularyBias::boostOf(c.term, 4.5f), c.boost) << c.term.text;
        EXPECT_EQ(NemotronVocabularyBias::usableSurfaces(c.term, 4.5f), c.surfaces) << c.term.text;
    }
    // When no term in the list is usable, no bias object is built at all.
    EXPECT_EQ(biasOf({{"AI"}, {"a b"}}), nullptr);
}

TEST(NemotronVocabularyBiasTest, WritesSurfacesAsThePiecesWriteText) {
    // The cases show lowercasing, a '▁' before each Latin word, collapsing of repeated spaces,
    // trimming, CJK words joined without a marker when the surface is all CJK, and "E" plus a
    // combining acute composing to "é".
    const std::vector<std::pair<std::string, std::u32string>> cases{
        {"New  York", U"\u2581new\u2581york"},
        {"東京 タワー", U"東京タワー"},
        {"Tokyo 東京", U"\u2581tokyo\u2581東京"},
        {"  GPU ", U"\u2581gpu"},
        {"E\u0301cole", U"\u2581\u00e9cole"},
    };
    for (const auto& [surface, form] : cases) EXPECT_EQ(NemotronVocabularyBias::pieceForm(surface), form) << surface;
}

// "New York" has the piece form ▁new▁york, so at the start only pieces that begin it with more
// than one letter are candidates: 2, 3 and 7.
TEST(NemotronVocabularyBiasTest, FollowsATermThroughTheEmittedPieces) {
    auto bias = biasOf({{"New York"}});
    ASSERT_NE(bias, nullptr);
    // '▁n' covers the marker and one letter: no fresh start. '▁New' and
    // '▁new' share their normalised piece.
    EXPECT_EQ(bias->candidates(), at({2, 3, 7}));
    bias->observe(3);
    // After ▁new, the continuations ▁y, ▁yo and ▁york (11, 4, 5) join the fresh starts 2, 3 and 7.
    EXPECT_EQ(bias->candidates(), at({2, 3, 4, 5, 7, 11}));
    bias->observe(4);
    // After ▁new▁yo, only "rk" (6) continues the term; the fresh starts stay.
    EXPECT_EQ(bias->candidates(), at({2, 3, 6, 7}));
    // A tag and an unknown id change nothing, not even the cached answer.
    const auto computed = bias->candidateComputations();
    bias->observe(10);
    bias->observe(99);
    EXPECT_EQ(bias->candidates(), at({2, 3, 6, 7}));
    EXPECT_EQ(bias->candidateComputations(), computed);
    // Observing ▁york ten times shows that the tail is bounded: it keeps nine code points, the
    // length of '▁new▁york'.
    for (int i = 0; i < 10; ++i) bias->observe(5);
    EXPECT_EQ(bias->tail().size(), 9u);  // '▁new▁york'
    bias->resetMatchState();
    EXPECT_TRUE(bias->tail().empty());
    EXPECT_EQ(bias->candidates(), at({2, 3, 7}));
}

// "Newton" at 6.0 and "New York" at 4.5 share the start pieces 2, 3 and 7, which take the larger
// 6.0, while "東京タワー" starts at 東京 (8) with no marker and, after 8 is observed, continues with タワー
// (9) at 5.0.
TEST(NemotronVocabularyBiasTest, CjkTermsStartWithoutAMarkerAndBonusesTakeTheLargest) {
    auto bias = biasOf({{"東京タワー", 5.0f}, {"New York"}, {"Newton", 6.0f}});
    ASSERT_NE(bias, nullptr);
    EXPECT_EQ(bias->candidates(), (std::vector<Candidate>{{2, 6.0f}, {3, 6.0f}, {7, 6.0f}, {8, 5.0f}}));
    bias->observe(8);
    EXPECT_EQ(bias->candidates(), (std::vector<Candidate>{{2, 6.0f}, {3, 6.0f}, {7, 6.0f}, {8, 5.0f}, {9, 5.0f}}));
}

}  // namespace
