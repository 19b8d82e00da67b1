/*
 * Checks the batch window geometry that UnifiedBatchLayout derives from the 13/13 catalogue
 * config. It covers the window, overlap and stride sizes, where windows start for a given total
 * length, and which neighbouring windows get seam frame ranges.
 */
#include "engine/ASR/Parakeet/Unified/UnifiedBatchLayout.hpp"

#include "tests/engine/ASR/Parakeet/Unified/UnifiedTestSupport.hpp"

#include <gtest/gtest.h>

namespace {

using tessaro::UnifiedBatchLayout;
using unifiedtest::catalogue;

// The stride is the window minus the overlap: 239360 − 32000 = 207360.
TEST(UnifiedBatchLayoutTest, WindowOverlapAndStride) {
    const UnifiedBatchLayout layout(catalogue(13, 13));
    EXPECT_EQ(layout.windowSamples(), 239360);
    EXPECT_EQ(layout.overlapSamples(), 32000);
    EXPECT_EQ(layout.strideSamples(), 207360);
}

TEST(UnifiedBatchLayoutTest, ChunkStarts) {
    const UnifiedBatchLayout layout(catalogue(13, 13));
    struct Case {
        std::int64_t total;
        std::vector<std::int64_t> starts;
    };
    // Totals of zero or less give no windows. A new start is added only while the last window ends
    // before the total. So 446720 (207360 + 239360) fits in two windows, while 480000 needs a
    // third at 414720.
    for (const Case& c : {Case{0, {}}, Case{-5, {}}, Case{1, {0}}, Case{207360, {0}}, Case{239360, {0}},
                          Case{239361, {0, 207360}}, Case{446720, {0, 207360}}, Case{480000, {0, 207360, 414720}}}) {
        EXPECT_EQ(layout.chunkStarts(c.total), c.starts) << c.total;
    }
    // The second window of 239361 samples holds 32001 samples, 32000 of them shared with the first.
    EXPECT_EQ(layout.windows(239361),
              (std::vector<UnifiedBatchLayout::Window>{{0, 239360}, {207360, 239361}}));
}

// In 1280-sample frames, the seam between the two windows of 446720 samples pairs the first
// window's frames 0–187 with the second window's frames 162–349. The first entry has no left
// neighbour, so it is empty.
TEST(UnifiedBatchLayoutTest, SeamWindowsAreAPureFunctionOfTheLayout) {
    const auto seams = UnifiedBatchLayout(catalogue(13, 13)).seams(446720);
    ASSERT_EQ(seams.size(), 2u);
    EXPECT_FALSE(seams[0]);
    ASSERT_TRUE(seams[1]);
    EXPECT_EQ(seams[1]->left, (tessaro::ChunkProcessor::WindowFrames{0, 187}));
    EXPECT_EQ(seams[1]->right, (tessaro::ChunkProcessor::WindowFrames{162, 349}));

    for (const auto& seam : UnifiedBatchLayout(catalogue(13, 13, false)).seams(480000)) EXPECT_FALSE(seam);
    EXPECT_TRUE(UnifiedBatchLayout(catalogue(13, 13)).seams(0).empty());
}

}  // namespace
