/*
 * Checks AudioLevelRing as a bounded FIFO of float levels. pop gives nullopt when the ring is
 * empty, levels leave in the order pushed, a full ring refuses new pushes and counts them in
 * droppedCount, and one producer thread with one consumer keep that order.
 */
#include "app/AudioLevelRing.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace quenly;

TEST(AudioLevelRingTest, EmptyRingGivesNothing) {
    AudioLevelRing ring;
    EXPECT_EQ(ring.pop(), std::nullopt);
}

TEST(AudioLevelRingTest, LevelsComeOutInOrder) {
    AudioLevelRing ring;
    ring.push(0.1f);
    ring.push(0.2f);
    EXPECT_EQ(ring.pop(), 0.1f);
    ring.push(0.3f);
    EXPECT_EQ(ring.pop(), 0.2f);
    EXPECT_EQ(ring.pop(), 0.3f);
    EXPECT_EQ(ring.pop(), std::nullopt);
}

TEST(AudioLevelRingTest, FullRingDropsTheNewestAndCountsIt) {
    AudioLevelRing ring;
    // Filling to capacity succeeds and the two extra pushes fail, keeping the oldest values. After
    // one pop and one push, the ring holds 1 through capacity - 1 and then 1000.
    for (std::size_t i = 0; i < AudioLevelRing::capacity; ++i) EXPECT_TRUE(ring.push(static_cast<float>(i)));
    EXPECT_FALSE(ring.push(-1.0f));
    EXPECT_FALSE(ring.push(-2.0f));
    EXPECT_EQ(ring.droppedCount(), 2u);

    EXPECT_EQ(ring.pop(), 0.0f);
    EXPECT_TRUE(ring.push(1000.0f));
    std::vector<float> rest;
    while (const auto level = ring.pop()) rest.push_back(*level);
    ASSERT_EQ(rest.size(), AudioLevelRing::capacity);
    EXPECT_EQ(rest.front(), 1.0f);
    EXPECT_EQ(rest[AudioLevelRing::capacity - 2], static_cast<float>(AudioLevelRing::capacity - 1));
    EXPECT_EQ(rest.back(), 1000.0f);
}

TEST(AudioLevelRingTest, ProducerThreadAndConsumerKeepOrder) {
    AudioLevelRing ring;
    constexpr int count = 100000;
    // The producer yields and retries on a full ring, so no level is lost and the consumer can
    // check that each value equals its count.
    std::thread producer([&] {
        for (int i = 0; i < count; ++i) {
            while (!ring.push(static_cast<float>(i))) std::this_thread::yield();
        }
    });
    int expected = 0;
    while (expected < count) {
        if (const auto level = ring.pop()) {
            ASSERT_EQ(*level, static_cast<float>(expected));
            ++expected;
        }
    }
    producer.join();
    EXPECT_EQ(ring.pop(), std::nullopt);
}
