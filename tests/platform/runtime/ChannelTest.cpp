#include "platform/runtime/Channel.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

using platform::runtime::Channel;

namespace {

TEST(ChannelTest, FourProducersReachOneConsumerEachInItsOrder) {
    constexpr int producers = 4;
    constexpr int perProducer = 5000;
    Channel<std::pair<int, int>> channel;
    std::vector<std::jthread> threads;
    for (int producer = 0; producer < producers; ++producer) {
        threads.emplace_back([&channel, producer] {
            for (int i = 0; i < perProducer; ++i) EXPECT_TRUE(channel.push({producer, i}));
        });
    }
    std::vector<int> nextOf(producers, 0);
    for (int received = 0; received < producers * perProducer; ++received) {
        const auto value = channel.next();
        ASSERT_TRUE(value.has_value());
        EXPECT_EQ(value->second, nextOf[static_cast<std::size_t>(value->first)]++);
    }
    threads.clear();
    channel.close();
    EXPECT_EQ(channel.next(), std::nullopt);
    EXPECT_EQ(nextOf, std::vector<int>(producers, perProducer));
}

TEST(ChannelTest, CloseWakesAWaitingConsumerAfterItDrainsWhatCameBefore) {
    Channel<int> channel;
    std::promise<void> waiting;
    auto consumer = std::async(std::launch::async, [&] {
        std::vector<std::optional<int>> seen{channel.next()};
        waiting.set_value();
        seen.push_back(channel.next());  // waits until the close
        return seen;
    });
    channel.push(1);
    waiting.get_future().wait();
    channel.close();
    EXPECT_EQ(consumer.get(), (std::vector<std::optional<int>>{1, std::nullopt}));

    Channel<int> closing;
    closing.push(7);
    closing.push(8);
    closing.close();
    EXPECT_TRUE(closing.isClosed());
    EXPECT_FALSE(closing.push(9));  // dropped
    EXPECT_EQ(closing.next(), 7);
    EXPECT_EQ(closing.next(), 8);
    EXPECT_EQ(closing.next(), std::nullopt);
    EXPECT_EQ(closing.next(), std::nullopt);
}

TEST(ChannelTest, AStopEndsTheWaitWithoutClosing) {
    Channel<int> channel;
    std::stop_source stop;
    auto consumer = std::async(std::launch::async, [&] { return channel.next(stop.get_token()); });
    stop.request_stop();
    EXPECT_EQ(consumer.get(), std::nullopt);
    EXPECT_FALSE(channel.isClosed());
    EXPECT_TRUE(channel.push(3));
    EXPECT_EQ(channel.next(), 3);
}

}  // namespace
