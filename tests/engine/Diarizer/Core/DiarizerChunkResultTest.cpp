/*
 * Checks how a chunk result reads a speaker slot and a frame from its finalized and tentative
 * blocks, giving zero for any slot or frame outside them.
 */
#include "engine/Diarizer/Core/DiarizerChunkResult.hpp"

#include <gtest/gtest.h>

namespace tessaro {
namespace {

TEST(DiarizerChunkResultTest, ReadsValuesInsideItsBlocksAndZeroOutside) {
    // Two slots: finalized frames (0.1, 0.2), (0.3, 0.4); one tentative frame (0.5, 0.6).
    const DiarizerChunkResult chunk(7, {0.1F, 0.2F, 0.3F, 0.4F}, 2, {0.5F, 0.6F}, 1);
    // Four finalized values over two slots make two frames, so the tentative block begins two
    // frames after the chunk start of 7.
    EXPECT_EQ(chunk.tentativeStartFrame(), 9);
    struct Case {
        int speaker;
        std::int64_t frame;
        float finalized;
        float tentative;
    };
    // Frames count from the start of each block: slot 1 at frame 1 reads the fourth finalized
    // value 0.4 but lies past the single tentative frame; slot 2, slot -1 and frame -1 read 0.
    for (const Case& c : {Case{0, 0, 0.1F, 0.5F}, Case{1, 1, 0.4F, 0.0F}, Case{1, 0, 0.2F, 0.6F},
                          Case{0, 2, 0.0F, 0.0F}, Case{2, 0, 0.0F, 0.0F}, Case{-1, 0, 0.0F, 0.0F},
                          Case{0, -1, 0.0F, 0.0F}}) {
        SCOPED_TRACE(::testing::Message() << c.speaker << "@" << c.frame);
        EXPECT_EQ(chunk.probability(c.speaker, c.frame, 2), c.finalized);
        EXPECT_EQ(chunk.tentativeProbability(c.speaker, c.frame, 2), c.tentative);
    }
}

}  // namespace
}  // namespace tessaro
