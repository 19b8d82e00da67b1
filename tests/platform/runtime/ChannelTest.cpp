#include "platform/runtime/Channel.hpp"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <stdexcept>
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

TEST(ChannelTest, AnErrorComesAfterTheBufferedValuesAndStaysTheFirstOne) {
    Channel<int> channel;
    channel.push(1);
    channel.close(std::make_exception_ptr(std::runtime_error("broken")));
    channel.close(std::make_exception_ptr(std::runtime_error("later")));
    channel.close();
    EXPECT_EQ(channel.next(), 1);
    EXPECT_THROW(
        try { channel.next(); } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "broken");
            throw;
        },
        std::runtime_error);
    EXPECT_THROW(channel.next(), std::runtime_error);
}

TEST(ChannelTest, TerminationRunsOnceOnTheClosingThread) {
    auto channel = std::make_shared<Channel<int>>();
    int runs = 0;
    std::thread::id ranOn;
    channel->onTermination([&] {
        ++runs;
        ranOn = std::this_thread::get_id();
    });
    std::thread([&] {
        channel->close();
        channel->close(std::make_exception_ptr(std::runtime_error("late")));
    }).join();
    EXPECT_EQ(runs, 1);
    EXPECT_NE(ranOn, std::this_thread::get_id());

    int late = 0;
    channel->onTermination([&] { ++late; });  // already closed: at once
    EXPECT_EQ(late, 1);
}

TEST(ChannelTest, ReleasingTheReceiverTerminatesTheChannelForTheProducer) {
    auto channel = std::make_shared<Channel<int>>();
    int runs = 0;
    channel->onTermination([&] { ++runs; });
    {
        Channel<int>::Receiver receiver(channel);
        channel->push(4);
        EXPECT_EQ(receiver.next(), 4);
        Channel<int>::Receiver moved(std::move(receiver));
        EXPECT_EQ(runs, 0);
    }
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(channel->push(5));
}

}  // namespace
