#include "engine/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"

#include "tests/engine/ASR/Parakeet/SlidingWindow/TDT/TestRecording.hpp"

#include <gtest/gtest.h>

namespace tessaro {
namespace {

using Tokens = std::vector<FrameToken>;
using Seam = ChunkProcessor::SeamWindows;

// Tokens from (id, frame) pairs.
Tokens tokens(std::initializer_list<std::pair<std::int64_t, std::int64_t>> pairs) {
    Tokens result;
    for (const auto& [id, frame] : pairs) result.push_back({id, frame, 0.5f, 1});
    return result;
}

std::vector<std::int64_t> ids(const Tokens& list) {
    std::vector<std::int64_t> result;
    for (const FrameToken& token : list) result.push_back(token.token);
    return result;
}

std::vector<std::int64_t> frames(const Tokens& list) {
    std::vector<std::int64_t> result;
    for (const FrameToken& token : list) result.push_back(token.timestamp);
    return result;
}

class ChunkProcessorMergingTest : public ::testing::Test {
protected:
    Tokens merge(const Tokens& earlier, const Tokens& later, const ChunkProcessor::SpliceSafeIds& safe = std::nullopt,
                 const ChunkProcessor::CaseVariantIds& variants = std::nullopt,
                 const std::optional<Seam>& seam = std::nullopt) const {
        return processor_.mergeChunks(earlier, later, safe, variants, seam);
    }

    const ChunkProcessor processor_ = chunktest::makeProcessor(chunktest::TestRecording(10).inMemory());
};

TEST_F(ChunkProcessorMergingTest, EmptyAndSeparateListsAreJoinedAsTheyAre) {
    const Tokens some = tokens({{1, 10}, {2, 11}});
    EXPECT_EQ(merge({}, some), some);
    EXPECT_EQ(merge(some, {}), some);
    // The earlier list ends (frame 11 + 1) where the later starts.
    const Tokens later = tokens({{1, 12}, {3, 13}});
    const Seam seam{{0, 12}, {12, 30}};
    EXPECT_EQ(merge(some, later, std::nullopt, std::nullopt, seam), tokens({{1, 10}, {2, 11}, {1, 12}, {3, 13}}));
}

TEST_F(ChunkProcessorMergingTest, NeighbouringFramesNeverOverlap) {
    // In seconds, 5 x 0.08 + 0.08 exceeds 6 x 0.08; in frames the lists just touch.
    EXPECT_EQ(merge(tokens({{1, 4}, {2, 5}}), tokens({{2, 6}, {3, 7}})), tokens({{1, 4}, {2, 5}, {2, 6}, {3, 7}}));
}

TEST_F(ChunkProcessorMergingTest, ContiguousRunJoinsTheOverlap) {
    const Tokens merged = merge(tokens({{7, 100}, {8, 101}, {9, 102}}), tokens({{7, 100}, {8, 101}, {9, 102}, {10, 103}}));
    EXPECT_EQ(merged, tokens({{7, 100}, {8, 101}, {9, 102}, {10, 103}}));
}

TEST_F(ChunkProcessorMergingTest, MatchesWithinHalfTheOverlap) {
    // Twelve frames (0.96 s) apart the pairs match and the later tail follows;
    // thirteen frames (1.04 s) apart they do not and the lists are cut midway.
    EXPECT_EQ(ids(merge(tokens({{5, 100}, {6, 101}, {7, 120}}), tokens({{5, 112}, {6, 113}, {8, 114}}))),
              (std::vector<std::int64_t>{5, 6, 8}));
    EXPECT_EQ(ids(merge(tokens({{5, 100}, {6, 101}, {7, 120}}), tokens({{5, 113}, {6, 114}, {8, 115}}))),
              (std::vector<std::int64_t>{5, 6}));
}

TEST_F(ChunkProcessorMergingTest, RunMustCoverHalfTheEarlierOverlap) {
    // Five earlier tokens: a run of two is enough.
    EXPECT_EQ(ids(merge(tokens({{1, 100}, {2, 101}, {3, 102}, {4, 103}, {6, 104}}),
                        tokens({{1, 100}, {2, 101}, {9, 102}, {4, 103}, {7, 104}}))),
              (std::vector<std::int64_t>{1, 2, 9, 4, 7}));
    // Six: a run of two falls back to the common subsequence, gaps from the earlier window.
    EXPECT_EQ(ids(merge(tokens({{1, 100}, {2, 101}, {3, 102}, {4, 103}, {6, 104}, {8, 105}}),
                        tokens({{1, 100}, {2, 101}, {9, 102}, {4, 103}, {7, 104}, {10, 105}}))),
              (std::vector<std::int64_t>{1, 2, 3, 4, 7, 10}));
    // The longer gap wins: two later tokens against one earlier.
    EXPECT_EQ(ids(merge(tokens({{1, 100}, {2, 101}, {3, 102}, {4, 104}, {6, 105}, {8, 106}}),
                        tokens({{1, 100}, {2, 101}, {9, 102}, {11, 103}, {4, 104}, {7, 105}}))),
              (std::vector<std::int64_t>{1, 2, 9, 11, 4, 7}));
}

TEST_F(ChunkProcessorMergingTest, CaseVariantsMatchAndKeepTheEarlierId) {
    const BatchRecognizer::Vocabulary vocabulary{{1, "\u2581Hello"}, {2, "\u2581hello"}, {3, "\u2581world"}};
    const auto variants = ChunkProcessor::caseVariantCanonicalIds(vocabulary);
    const Seam seam{{0, 120}, {90, 300}};
    const Tokens earlier = tokens({{1, 100}, {3, 110}});
    const Tokens later = tokens({{2, 104}, {3, 112}});
    // Matched through the variant map: both take the later timing, the first keeps id 1.
    EXPECT_EQ(merge(earlier, later, std::nullopt, variants, seam), tokens({{1, 104}, {3, 112}}));
    // Without the map only "world" matches.
    EXPECT_EQ(merge(earlier, later, std::nullopt, std::nullopt, seam), tokens({{1, 100}, {3, 112}}));
}

TEST_F(ChunkProcessorMergingTest, SeamDecidesWhoseTimingAMatchKeeps) {
    const Seam seam{{0, 210}, {200, 400}};
    // Three frames into the later window, with eight seen after it by the earlier one: earlier timing.
    EXPECT_EQ(frames(merge(tokens({{5, 195}, {7, 202}}), tokens({{5, 196}, {7, 203}}), std::nullopt, std::nullopt, seam)),
              (std::vector<std::int64_t>{195, 202}));
    // Six frames into it: later timing.
    EXPECT_EQ(frames(merge(tokens({{5, 195}, {7, 202}}), tokens({{5, 196}, {7, 206}}), std::nullopt, std::nullopt, seam)),
              (std::vector<std::int64_t>{195, 206}));
    // Without a seam the earlier timing stays.
    EXPECT_EQ(frames(merge(tokens({{5, 195}, {7, 202}}), tokens({{5, 196}, {7, 206}}))),
              (std::vector<std::int64_t>{195, 202}));
}

TEST_F(ChunkProcessorMergingTest, GapTokensMoveWithTheirMatchesOnASeam) {
    const Tokens earlier = tokens({{5, 195}, {8, 196}, {9, 197}, {7, 202}});
    const Tokens later = tokens({{5, 201}, {7, 208}});
    const Seam seam{{0, 215}, {195, 400}};
    EXPECT_EQ(merge(earlier, later, std::nullopt, std::nullopt, seam),
              tokens({{5, 201}, {8, 202}, {9, 203}, {7, 208}}));
    EXPECT_EQ(merge(earlier, later), earlier);
}

TEST_F(ChunkProcessorMergingTest, MidpointCutFallsBetweenWords) {
    // 1 "▁a", 2 "b", 3 "c", 4 "▁d", 5 "e": only 1 and 4 begin words.
    const ChunkProcessor::SpliceSafeIds safe = std::unordered_set<std::int64_t>{1, 4};
    struct Case {
        Tokens earlier;
        Tokens later;
        ChunkProcessor::SpliceSafeIds safe;
        std::vector<std::int64_t> expected;
    };
    const Case cases[] = {
        // The cut (frame 116.5) falls inside the earlier list, which has no word start after it.
        {tokens({{1, 100}, {2, 110}, {3, 120}}), tokens({{5, 112}, {4, 125}}), safe, {1, 2, 3, 4}},
        {tokens({{1, 100}, {2, 110}, {3, 120}}), tokens({{5, 112}, {5, 125}}), safe, {1, 2, 3, 5}},
        {tokens({{1, 100}, {2, 110}, {3, 120}}), tokens({{5, 112}, {4, 125}}), std::nullopt, {1, 2, 4}},
        // Every earlier token starts after the cut (110.5): none of them stays.
        {tokens({{2, 118}, {3, 120}}), tokens({{5, 100}, {4, 119}}), safe, {4}},
    };
    for (const Case& c : cases) EXPECT_EQ(ids(merge(c.earlier, c.later, c.safe)), c.expected);
}

TEST_F(ChunkProcessorMergingTest, WordCutAtTheSeamComesWhole) {
    // 1 "▁the", 2 "▁cat", 3 "▁sat", 4 "s", 5 "ting"
    const ChunkProcessor::SpliceSafeIds safe = std::unordered_set<std::int64_t>{1, 2, 3};
    // The later window holds the start of "sat|ting": the output gives up its
    // last word and continues with the later window from that start.
    EXPECT_EQ(merge(tokens({{1, 100}, {2, 101}, {3, 102}}), tokens({{1, 100}, {2, 101}, {3, 102}, {5, 103}}), safe),
              tokens({{1, 100}, {2, 101}, {3, 102}, {5, 103}}));
    // No word start in the later window: the earlier window completes the word,
    // then the later one continues from its next word start.
    EXPECT_EQ(ids(merge(tokens({{2, 100}, {4, 101}, {5, 102}, {6, 103}, {3, 104}}),
                        tokens({{4, 101}, {5, 102}, {4, 103}, {1, 104}}), safe)),
              (std::vector<std::int64_t>{2, 4, 5, 6, 1}));
    // A word-start token after the match: the later tail follows directly.
    EXPECT_EQ(ids(merge(tokens({{2, 100}, {4, 101}}), tokens({{2, 100}, {4, 101}, {1, 102}}), safe)),
              (std::vector<std::int64_t>{2, 4, 1}));
}

TEST(ChunkProcessorMergingTables, MonotonicTimestampsRaiseOnlyWhatFallsBack) {
    const Tokens raised = ChunkProcessor::enforceMonotonicTimestamps(tokens({{1, 5}, {2, 9}, {3, 7}, {4, 8}, {5, 12}}));
    EXPECT_EQ(frames(raised), (std::vector<std::int64_t>{5, 9, 9, 9, 12}));
    EXPECT_EQ(ids(raised), (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(ChunkProcessor::enforceMonotonicTimestamps(tokens({{1, 5}})), tokens({{1, 5}}));
}

TEST(ChunkProcessorMergingTables, SpliceSafePieces) {
    const std::pair<std::string, bool> cases[] = {
        {"", false},       {"\u2581word", true}, {" word", true},  {",", true},   {"\u2026", true},
        {"$", true},       {"word", false},      {"'s", false},    {"\u2581", true}, {"a,", false},
    };
    for (const auto& [piece, safe] : cases) EXPECT_EQ(ChunkProcessor::isSpliceSafePiece(piece), safe) << piece;
    EXPECT_FALSE(ChunkProcessor::spliceSafeTokenIds({}));
    EXPECT_EQ(ChunkProcessor::spliceSafeTokenIds({{1, "\u2581a"}, {2, "b"}, {3, "."}}),
              (std::unordered_set<std::int64_t>{1, 3}));
}

TEST(ChunkProcessorMergingTables, CaseVariantsMapToOneRepresentative) {
    EXPECT_FALSE(ChunkProcessor::caseVariantCanonicalIds({}));
    EXPECT_FALSE(ChunkProcessor::caseVariantCanonicalIds({{1, "\u2581a"}, {2, "\u2581b"}}));
    const auto map = ChunkProcessor::caseVariantCanonicalIds(
        {{5, "\u2581Hello"}, {9, "\u2581hello"}, {7, "\u2581HELLO"}, {3, "\u2581Ab"}, {4, "\u2581AB"}, {6, "x"}});
    ASSERT_TRUE(map);
    EXPECT_EQ(*map, (std::unordered_map<std::int64_t, std::int64_t>{{5, 9}, {9, 9}, {7, 9}, {3, 3}, {4, 3}}));
}

}  // namespace
}  // namespace tessaro
