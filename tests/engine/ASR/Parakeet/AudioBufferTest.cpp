/*
 * Unit tests for AudioBuffer, a fixed-capacity ring of float samples that are appended and then
 * taken out in chunks in the order they arrived. They check reading across the wrap point, that
 * peeking does not consume, the utilization ratio, when a short buffer returns a partial chunk or
 * nothing, and that an overflowing append throws and stores nothing.
 */
#include "engine/ASR/Parakeet/AudioBuffer.hpp"

#include <gtest/gtest.h>

namespace tessaro {
namespace {

TEST(AudioBufferTest, ChunksAreConsumedInOrderAcrossTheWrap) {
    AudioBuffer buffer(5);
    buffer.append({1, 2, 3, 4});
    EXPECT_EQ(buffer.getChunk(3), (std::vector<float>{1, 2, 3}));
    // Three samples were taken out of five slots, so one value is left and these three new values
    // wrap past the end of the storage.
    buffer.append({5, 6, 7});  // wraps around the end of the storage
    EXPECT_EQ(buffer.availableSamples(), 4);
    EXPECT_EQ(buffer.peekAvailable(), (std::vector<float>{4, 5, 6, 7}));
    EXPECT_EQ(buffer.availableSamples(), 4);
    // Four of five slots are filled, so utilization is 4 / 5 = 0.8.
    EXPECT_FLOAT_EQ(buffer.utilization(), 0.8f);
    EXPECT_EQ(buffer.getChunk(4), (std::vector<float>{4, 5, 6, 7}));
    EXPECT_EQ(buffer.availableSamples(), 0);
}

TEST(AudioBufferTest, ShortBufferGivesNothingUnlessPartialIsAllowed) {
    AudioBuffer buffer(8);
    // Even with partial chunks allowed, an empty buffer returns nothing instead of an empty
    // vector.
    EXPECT_FALSE(buffer.getChunkWithPartial(4, true));  // empty
    buffer.append({1, 2});
    EXPECT_FALSE(buffer.getChunk(4));
    EXPECT_FALSE(buffer.getChunkWithPartial(4, false));
    // A request for zero samples returns nothing rather than an empty chunk.
    EXPECT_FALSE(buffer.getChunk(0));
    EXPECT_EQ(buffer.getChunkWithPartial(4, true), (std::vector<float>{1, 2}));
    EXPECT_EQ(buffer.availableSamples(), 0);
}

TEST(AudioBufferTest, OverflowFailsWithoutStoringAnything) {
    AudioBuffer buffer(4);
    buffer.append({1, 2, 3});
    try {
        // Three of four slots are used, so a request of 2 against 1 free slot fails; the error
        // reports both numbers.
        buffer.append({4, 5});
        FAIL() << "expected an overflow";
    } catch (const AudioBufferError& error) {
        EXPECT_EQ(error.kind(), AudioBufferError::Kind::overflow);
        EXPECT_EQ(error.requested(), 2);
        EXPECT_EQ(error.freeSpace(), 1);
    }
    // The overflowing append wrote none of its samples, so only the first three remain.
    EXPECT_EQ(buffer.peekAvailable(), (std::vector<float>{1, 2, 3}));
    buffer.clear();
    EXPECT_EQ(buffer.availableSamples(), 0);
    EXPECT_FLOAT_EQ(buffer.utilization(), 0.0f);
    buffer.append({9, 9, 9, 9});
    EXPECT_FLOAT_EQ(buffer.utilization(), 1.0f);
}

TEST(AudioBufferTest, ZeroCapacityHoldsNothing) {
    AudioBuffer buffer(0);
    buffer.append({});
    EXPECT_THROW(buffer.append({1}), AudioBufferError);
    // A zero-capacity buffer still reports a utilization of 0 instead of dividing by zero.
    EXPECT_FLOAT_EQ(buffer.utilization(), 0.0f);
    EXPECT_TRUE(buffer.peekAvailable().empty());
}

}  // namespace
}  // namespace tessaro
