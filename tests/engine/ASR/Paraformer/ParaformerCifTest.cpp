/*
 * Checks integrate-and-fire, which adds up per-frame weights and emits a weighted sum of rows each
 * time the running total crosses one, and checks the choice of encoder bucket.
 */
#include "engine/ASR/Paraformer/ParaformerCif.hpp"
#include "engine/ASR/Paraformer/ParaformerConfig.hpp"

#include <gtest/gtest.h>

#include <vector>

using tessaro::ParaformerCif;
using tessaro::ParaformerConfig;

namespace {

using Rows = std::vector<std::vector<float>>;

struct CifCase {
    const char* name;
    Rows rows;
    std::vector<float> alphas;
    Rows embeds;
    std::vector<std::int64_t> fireFrames;
};

const std::vector<float> r0{1.0f, 2.0f};
const std::vector<float> r1{4.0f, -8.0f};
const std::vector<float> r2{16.0f, 32.0f};

}  // namespace

TEST(ParaformerCifTest, FiresWhereTheIntegralReachesOne) {
    // In "halves", 0.5 and 0.5 reach one at frame 1, giving 0.5 times (1,2) plus 0.5 times (4,-8),
    // which is (2.5,-3). With 0.6 each, frame 1 contributes only 0.4, and its leftover 0.2 never
    // fires. A leftover of 0.9 does fire at frame 3, one past the last row. A weight of 2.5 fires
    // once at frame 0 and carries 1.5 into a tail fire at frame 1.
    const std::vector<CifCase> cases{
        {"no rows", {}, {0.9f, 0.9f}, {}, {}},
        {"halves", {r0, r1}, {0.5f, 0.5f}, {{2.5f, -3.0f}}, {1}},
        {"remainder under the tail", {r0, r1}, {0.6f, 0.6f}, {{0.6f * 1 + 0.4f * 4, 0.6f * 2 + 0.4f * -8}}, {1}},
        {"tail fires", {r0, r1, r2}, {0.3f, 0.3f, 0.3f},
         {{0.3f * 1 + 0.3f * 4 + 0.3f * 16, 0.3f * 2 + 0.3f * -8 + 0.3f * 32}}, {3}},
        {"weight above one carries", {r0}, {2.5f}, {{1.0f, 2.0f}, {1.5f, 3.0f}}, {0, 1}},
        {"extra weights ignored", {r0}, {0.2f, 5.0f}, {}, {}},
    };
    for (const auto& c : cases) {
        const auto result = ParaformerCif::integrateAndFireWithFireFrames(c.rows, c.alphas);
        EXPECT_EQ(result.fireFrames, c.fireFrames) << c.name;
        ASSERT_EQ(result.embeds.size(), c.embeds.size()) << c.name;
        for (std::size_t i = 0; i < c.embeds.size(); ++i) {
            ASSERT_EQ(result.embeds[i].size(), c.embeds[i].size()) << c.name;
            for (std::size_t d = 0; d < c.embeds[i].size(); ++d) {
                EXPECT_FLOAT_EQ(result.embeds[i][d], c.embeds[i][d]) << c.name << " embedding " << i << "[" << d << "]";
            }
        }
    }
}

TEST(ParaformerConfigTest, PicksTheSmallestBucketThatHoldsTheFrames) {
    // The buckets are 128, 256, 512, 1024 and 1800, and any count above 1800 still gets 1800.
    const std::vector<std::pair<std::int64_t, std::int64_t>> cases{
        {1, 128}, {128, 128}, {129, 256}, {300, 512}, {700, 1024}, {1024, 1024}, {1025, 1800}, {5000, 1800}};
    for (const auto& [frames, bucket] : cases) {
        EXPECT_EQ(ParaformerConfig::pickEncoderBucket(frames), bucket) << frames;
    }
}
