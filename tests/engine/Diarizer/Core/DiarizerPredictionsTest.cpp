/*
 * Tests the shared value buffer behind diarizer predictions. Copies, and chunk results built from
 * it, point at one storage, while refill hands back a writable vector that reuses that storage
 * only when no other handle still holds it. One test drops a copy on another thread to show that
 * the owner sees the release before it overwrites the values. The last test compares buffers with
 * each other and with plain vectors by value.
 */
#include "engine/Diarizer/Core/DiarizerPredictions.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <optional>
#include <thread>
#include <vector>

#include "engine/Diarizer/Core/DiarizerChunkResult.hpp"

namespace tessaro {
namespace {

TEST(DiarizerPredictionsTest, CopiesAndChunksShareTheValues) {
    std::vector<float> values{0.1F, 0.2F, 0.3F, 0.4F};
    // The address is taken before the move so the test can show that construction keeps the
    // caller's storage.
    const float* given = values.data();
    const DiarizerPredictions predictions(std::move(values));
    const DiarizerPredictions copy = predictions;
    const DiarizerChunkResult chunk(0, predictions, 2, {}, 0);
    const DiarizerChunkResult chunkCopy = chunk;
    for (const DiarizerPredictions* holder : {&predictions, &copy, &chunk.finalizedPredictions,
                                              &chunkCopy.finalizedPredictions}) {
        EXPECT_EQ(holder->data(), given);
        EXPECT_TRUE(holder->isShared());
    }
    EXPECT_EQ(chunkCopy.finalizedPredictions, (std::vector<float>{0.1F, 0.2F, 0.3F, 0.4F}));
    EXPECT_FALSE(chunk.tentativePredictions.isShared());
    EXPECT_TRUE(chunk.tentativePredictions.empty());
}

TEST(DiarizerPredictionsTest, ARefillWritesOverTheValuesOnlyOnceNoOtherHandleHoldsThem) {
    struct Case {
        const char* name;
        bool otherHolder;
    };
    for (const Case& c : {Case{"sole holder", false}, Case{"another holder", true}}) {
        SCOPED_TRACE(c.name);
        DiarizerPredictions buffer(std::vector<float>{0.5F, 0.6F});
        const float* storage = buffer.data();
        const std::size_t capacity = buffer.values().capacity();
        std::optional<DiarizerPredictions> other;
        if (c.otherHolder) other = buffer;

        std::vector<float>& refilled = buffer.refill();
        EXPECT_TRUE(refilled.empty());
        // Only a sole holder gets its storage back; with another holder the refill must use new
        // storage so the other handle's values stay as they were.
        EXPECT_EQ(refilled.data() == storage, !c.otherHolder);
        if (!c.otherHolder) {
            // Reused storage keeps its old capacity.
            EXPECT_EQ(refilled.capacity(), capacity);
        }
        refilled.push_back(0.9F);
        EXPECT_EQ(buffer, (std::vector<float>{0.9F}));
        // After the refill the two handles no longer share, so neither reports isShared.
        EXPECT_FALSE(buffer.isShared());
        if (other) {
            EXPECT_EQ(*other, (std::vector<float>{0.5F, 0.6F}));
            EXPECT_FALSE(other->isShared());
        }
    }
    // A default buffer holds no values, yet refill still returns a usable vector.
    DiarizerPredictions none;
    none.refill().push_back(0.7F);
    EXPECT_EQ(none, (std::vector<float>{0.7F}));
}

TEST(DiarizerPredictionsTest, AHandleDroppedOnAnotherThreadLetsTheMakerRefill) {
    DiarizerPredictions buffer(std::vector<float>(1000, 0.25F));
    const float* storage = buffer.data();
    float sum = 0.0F;
    // The reader's last look at the values must come before the refill writes.
    std::thread reader([copy = buffer, &sum]() mutable {
        sum = std::accumulate(copy.begin(), copy.end(), 0.0F);
        copy = DiarizerPredictions();
    });
    while (buffer.isShared()) std::this_thread::yield();
    std::vector<float>& refilled = buffer.refill();
    EXPECT_EQ(refilled.data(), storage);
    refilled.assign(1000, 1.0F);
    reader.join();
    // 1000 values of 0.25 sum to exactly 250 in float, so the reader saw the old values and not
    // the 1.0 written after the refill.
    EXPECT_EQ(sum, 250.0F);
}

TEST(DiarizerPredictionsTest, EqualityComparesValues) {
    EXPECT_EQ(DiarizerPredictions(), DiarizerPredictions(std::vector<float>{}));
    EXPECT_EQ(DiarizerPredictions(), std::vector<float>{});
    EXPECT_EQ(DiarizerPredictions({0.1F, 0.2F}), DiarizerPredictions(std::vector<float>{0.1F, 0.2F}));
    EXPECT_NE(DiarizerPredictions({0.1F, 0.2F}), (std::vector<float>{0.2F, 0.1F}));
    EXPECT_NE(DiarizerPredictions({0.1F}), DiarizerPredictions());
}

}  // namespace
}  // namespace tessaro
