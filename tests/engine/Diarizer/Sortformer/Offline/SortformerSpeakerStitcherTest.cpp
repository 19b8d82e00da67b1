/*
 * Tests the helpers that match a window's speaker columns to the global ones. Blocks are flat
 * frame-major arrays with 4 values per frame. reordered builds a window with shuffled columns, and
 * distinctSpeakers builds a block with one active speaker per frame. The tests check the order of
 * the permutation walk, the fallback to the identity mapping on unusable input, and agreement with
 * a brute-force search on random blocks.
 */
#include "engine/Diarizer/Sortformer/Offline/SortformerSpeakerStitcher.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

using namespace tessaro;
using SortformerSpeakerStitcher::alignment;
using Mapping = std::vector<std::int64_t>;

namespace {

// The window block with its speaker columns reordered: column k of the result is column order[k].
std::vector<float> reordered(const std::vector<float>& block, const Mapping& order) {
    std::vector<float> result(block.size());
    for (std::size_t t = 0; t < block.size() / 4; ++t) {
        for (std::size_t k = 0; k < 4; ++k) result[t * 4 + k] = block[t * 4 + static_cast<std::size_t>(order[k])];
    }
    return result;
}

std::vector<float> distinctSpeakers(std::int64_t frames) {
    std::vector<float> block(static_cast<std::size_t>(frames * 4), 0.0F);
    // Frame t gives 0.9 only to speaker t % 4, so over 8 frames each column is active in two
    // frames and no two columns overlap.
    for (std::int64_t t = 0; t < frames; ++t) block[static_cast<std::size_t>(t * 4 + t % 4)] = 0.9F;
    return block;
}

}  // namespace

TEST(SortformerSpeakerStitcherTest, PermutationsAreVisitedInTheWalksOrder) {
    // The walk is not lexicographic: {2, 1, 0} comes before {2, 0, 1}.
    const std::vector<Mapping> three{{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 1, 0}, {2, 0, 1}};
    EXPECT_EQ(SortformerSpeakerStitcher::permutations(3), three);
    const auto four = SortformerSpeakerStitcher::permutations(4);
    EXPECT_EQ(four.size(), 24u);
    EXPECT_EQ(four.front(), (Mapping{0, 1, 2, 3}));
}

TEST(SortformerSpeakerStitcherTest, AlignmentCases) {
    const auto global = distinctSpeakers(8);
    const Mapping identity{0, 1, 2, 3};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<float> global;
        std::vector<float> window;
        std::int64_t frames;
        Mapping expected;
    };
    // Each input that can't be scored falls back to the identity: zero global activity, a length
    // other than frames × 4, zero frames, or NaN. Only the swapped case reorders.
    const Case cases[] = {
        {"identical", global, global, 8, identity},
        {"swapped", global, reordered(global, {1, 0, 2, 3}), 8, {1, 0, 2, 3}},
        {"all-zero global", std::vector<float>(32, 0.0F), global, 8, identity},
        {"short global", std::vector<float>(global.begin(), global.end() - 1), global, 8, identity},
        {"short window", global, std::vector<float>(global.begin(), global.end() - 1), 8, identity},
        {"no frames", global, reordered(global, {1, 0, 2, 3}), 0, identity},
        {"NaN", global, std::vector<float>(32, nan), 8, identity},
    };
    for (const auto& test : cases) EXPECT_EQ(alignment(test.global, test.window, test.frames, 4), test.expected) << test.name;
    // Zero speakers give an empty mapping.
    EXPECT_EQ(alignment(global, global, 8, 0), Mapping{});
}

TEST(SortformerSpeakerStitcherTest, AgreesWithABruteForceOverEveryPermutation) {
    std::mt19937_64 random(11);
    std::uniform_real_distribution<float> unit(0.0F, 1.0F);
    for (int round = 0; round < 200; ++round) {
        // Frames run from 4 to 20, so the rounds mix block lengths.
        const std::int64_t frames = 4 + round % 17;
        std::vector<float> global(static_cast<std::size_t>(frames * 4)), window(global.size());
        // About one global value in five is exactly zero, so zero entries are common in the score.
        for (auto& value : global) value = unit(random) < 0.2F ? 0.0F : unit(random);
        for (auto& value : window) value = unit(random);
        // The brute force: every permutation in lexicographic order, strict improvement.
        Mapping permutation{0, 1, 2, 3}, best = permutation;
        float bestScore = std::numeric_limits<float>::lowest();
        std::vector<Mapping> ties;
        do {
            float score = 0;
            for (int k = 0; k < 4; ++k) {
                float pair = 0;
                for (std::int64_t t = 0; t < frames; ++t) {
                    // Only nonzero global values add to a pair's score.
                    if (global[t * 4 + k] != 0.0F) pair += global[t * 4 + k] * window[t * 4 + permutation[k]];
                }
                score += pair;
            }
            // Strict improvement keeps the first of any tied permutations in lexicographic order,
            // so the alignment must break ties the same way.
            if (score > bestScore) {
                bestScore = score;
                best = permutation;
            }
        } while (std::next_permutation(permutation.begin(), permutation.end()));
        // best[k] is the window column paired with global column k; the expected mapping is its
        // inverse, indexed by window column. For example, best {2, 0, 1, 3} gives {1, 2, 0, 3}.
        Mapping inverse(4);
        for (int k = 0; k < 4; ++k) inverse[best[k]] = k;
        EXPECT_EQ(alignment(global, window, frames, 4), inverse) << round;
    }
}
