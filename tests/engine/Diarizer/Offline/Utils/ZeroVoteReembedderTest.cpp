/*
 * Tests the two static helpers of ZeroVoteReembedder. detectRuns takes a per-frame speaker count
 * and per-frame cluster vote sums. It returns half-open [start, end) frame ranges where exactly
 * one speaker is counted and every vote sum is exactly zero, keeping runs at least minDuration
 * long. assignment picks the centroid with the highest cosine to an embedding and reports every
 * cosine, or returns nothing when a cosine cannot be formed.
 */
#include "engine/Diarizer/Offline/Utils/ZeroVoteReembedder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tessaro;
using Runs = std::vector<std::pair<std::int64_t, std::int64_t>>;

TEST(ZeroVoteReembedder, DetectRunsFindsSingleSpeakerFramesWithoutVotes) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<std::int64_t> counts;
        std::vector<std::vector<double>> sums;
        double frameDuration;
        double minDuration;
        Runs runs;
    };
    // In the first case frame 0 has a vote and frame 4 counts two speakers, so frames 1–3 form [1,
    // 4). That is 0.3 s against a 0.2 s minimum, so the run is kept.
    const std::vector<Case> cases{
        {"one run in the middle", {0, 1, 1, 1, 2}, {{1}, {0}, {0}, {0}, {0}}, 0.1, 0.2, {{1, 4}}},
        {"run open at the end", {1, 1, 0, 1, 1}, {{0}, {0}, {0}, {0}, {0}}, 0.1, 0.15, {{0, 2}, {3, 5}}},
        {"short runs dropped", {1, 0, 1, 1}, {{0}, {0}, {0}, {0}}, 0.1, 0.15, {{2, 4}}},
        {"a frame without clusters counts", {1, 1}, {{}, {0, 0}}, 0.5, 1.0, {{0, 2}}},
        {"any vote breaks the run", {1, 1, 1}, {{0, 0}, {0, 0.3}, {0, 0}}, 1.0, 1.0, {{0, 1}, {2, 3}}},
        {"a NaN sum is not zero", {1, 1}, {{nan}, {0}}, 1.0, 1.0, {{1, 2}}},
        {"lengths differ: the shorter rules", {1, 1, 1, 1}, {{0}, {0}}, 1.0, 1.0, {{0, 2}}},
        {"zero frame duration", {1}, {{0}}, 0.0, 0.0, {}},
        {"NaN frame duration", {1}, {{0}}, nan, 0.0, {}},
        {"no counts", {}, {{0}}, 1.0, 0.0, {}},
        {"no sums", {1}, {}, 1.0, 0.0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A zero or NaN frame duration, or an empty input, yields no runs even when the minimum is
        // zero.
        EXPECT_EQ(ZeroVoteReembedder::detectRuns(c.counts, c.sums, c.frameDuration, c.minDuration), c.runs);
    }
}

TEST(ZeroVoteReembedder, AssignmentPicksTheFirstHighestCosine) {
    // Cosine ignores length, so {2, 0} and {3, 0} both score 1; the first of them, index 1, wins.
    const auto chosen = ZeroVoteReembedder::assignment({1, 0}, {{0, 1}, {2, 0}, {3, 0}, {1, 1}});
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->clusterIndex, 1);
    ASSERT_EQ(chosen->similarities.size(), 4u);
    EXPECT_DOUBLE_EQ(chosen->similarities[0], 0.0);
    EXPECT_DOUBLE_EQ(chosen->similarities[2], 1.0);
    EXPECT_NEAR(chosen->similarities[3], std::sqrt(0.5), 1e-12);

    // The highest signed cosine wins: 0 for {0, 1} beats -1 for {1, 0}.
    const auto negative = ZeroVoteReembedder::assignment({-1, 0}, {{1, 0}, {0, 1}});
    ASSERT_TRUE(negative);
    EXPECT_EQ(negative->clusterIndex, 1);
}

TEST(ZeroVoteReembedder, AssignmentRefusesWhatHasNoCosine) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        std::vector<double> embedding;
        std::vector<std::vector<double>> centroids;
    };
    const std::vector<Case> cases{
        {"empty embedding", {}, {{1}}},
        {"no centroids", {1}, {}},
        {"NaN in the embedding", {1, nan}, {{1, 0}}},
        {"infinity in the embedding", {inf, 0}, {{1, 0}}},
        {"a centroid of another length", {1, 0}, {{1, 0}, {1}}},
        {"zero embedding", {0, 0}, {{1, 0}}},
        {"zero centroid", {1, 0}, {{1, 0}, {0, 0}}},
        {"NaN centroid", {1, 0}, {{nan, 0}}},
    };
    // In each case some cosine is undefined or not finite, and the result is empty rather than a
    // partial pick among the remaining centroids.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(ZeroVoteReembedder::assignment(c.embedding, c.centroids).has_value());
    }
}
