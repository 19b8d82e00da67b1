/*
 * Tests the channel that passes segmentation chunks from a producer thread to a consumer. Put
 * queues chunks in arrival order until finish is called, and refuses them after that. Next drains
 * whatever is queued first, then returns empty, or rethrows the exception given to finish. A next
 * that is blocked waiting wakes on a put, on finish, or on a stop request on its token; the stop
 * request throws CancellationError.
 */
#include "engine/Diarizer/Offline/Extraction/SegmentationChunkChannel.hpp"

#include "engine/Shared/Download/CancellationError.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

using namespace tessaro;
using Put = SegmentationChunkChannel::Put;

namespace {

// Builds a minimal chunk from an index; these tests check only chunkIndex, so the other fields
// just need to be valid.
SegmentationChunk chunk(std::int64_t index) { return {index, 2.0 * static_cast<double>(index), 0.017, {}, {{1, 0, 0}}}; }

}  // namespace

TEST(SegmentationChunkChannel, FifoThenEnd) {
    SegmentationChunkChannel channel;
    EXPECT_EQ(channel.put(chunk(0)), Put::accepted);
    EXPECT_EQ(channel.put(chunk(1)), Put::accepted);
    channel.finish();
    EXPECT_EQ(channel.put(chunk(2)), Put::refused);
    EXPECT_EQ(channel.next()->chunkIndex, 0);
    EXPECT_EQ(channel.next()->chunkIndex, 1);
    // Once the channel has ended and is empty, every later next keeps returning empty rather than
    // blocking.
    EXPECT_FALSE(channel.next().has_value());
    EXPECT_FALSE(channel.next().has_value());
}

TEST(SegmentationChunkChannel, ErrorComesAfterTheQueuedChunks) {
    SegmentationChunkChannel channel;
    channel.put(chunk(0));
    channel.finish(std::make_exception_ptr(std::runtime_error("segmentation broke")));
    EXPECT_EQ(channel.put(chunk(1)), Put::refused);
    EXPECT_EQ(channel.next()->chunkIndex, 0);
    // The stored error is held back until the queued chunk has been taken, and it is rethrown with
    // its original message.
    EXPECT_THROW(
        {
            try {
                channel.next();
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "segmentation broke");
                throw;
            }
        },
        std::runtime_error);
}

TEST(SegmentationChunkChannel, WaitingConsumerWakesOnChunkEndErrorOrStop) {
    {
        SegmentationChunkChannel channel;
        // The consumer may block in next before the producer runs or after it; both orders must
        // deliver the chunk.
        std::thread producer([&] { channel.put(chunk(7)); });
        EXPECT_EQ(channel.next()->chunkIndex, 7);
        producer.join();
    }
    {
        SegmentationChunkChannel channel;
        std::thread producer([&] { channel.finish(); });
        EXPECT_FALSE(channel.next().has_value());
        producer.join();
    }
    {
        SegmentationChunkChannel channel;
        std::thread producer([&] { channel.finish(std::make_exception_ptr(std::logic_error("late"))); });
        EXPECT_THROW(channel.next(), std::logic_error);
        producer.join();
    }
    {
        SegmentationChunkChannel channel;
        std::stop_source stop;
        // No producer ever runs, so only the stop request can release next, which must then throw.
        std::thread canceller([&] { stop.request_stop(); });
        EXPECT_THROW(channel.next(stop.get_token()), CancellationError);
        canceller.join();
    }
}
