#include "platform/runtime/Published.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using platform::runtime::Published;
using platform::runtime::SubscribeOptions;
using platform::runtime::Subscription;

TEST(PublishedTest, ObserversHearTheNewValueWhileThePropertyStillHoldsTheOldOne) {
    Published<std::string> phase("idle");
    std::vector<std::pair<std::string, std::string>> seen;  // (told, held)
    auto first = phase.subscribe([&](const std::string& value) { seen.emplace_back(value, phase.value()); });
    auto second = phase.subscribe([&](const std::string& value) { seen.emplace_back(value, phase.value()); });

    phase.set("recording");
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{{"recording", "idle"}, {"recording", "idle"}}));
    EXPECT_EQ(phase.value(), "recording");
}

TEST(PublishedTest, UnchangedValuesNotifyUnlessTheSubscriberSkipsDuplicates) {
    Published<int> level(1);
    std::vector<int> every;
    std::vector<int> distinct;
    auto all = level.subscribe([&](int value) { every.push_back(value); });
    auto changes = level.subscribe([&](int value) { distinct.push_back(value); }, {.removeDuplicates = true});

    for (const int value : {1, 2, 2, 3, 1, 1}) {
        level.set(value);
    }
    EXPECT_EQ(every, (std::vector<int>{1, 2, 2, 3, 1, 1}));
    EXPECT_EQ(distinct, (std::vector<int>{2, 3, 1}));
}

TEST(PublishedTest, ASubscriberCanAskForTheCurrentValueAtOnce) {
    Published<int> level(7);
    std::vector<int> seen;
    auto subscription =
        level.subscribe([&](int value) { seen.push_back(value); }, {.sendCurrentValue = true, .removeDuplicates = true});
    EXPECT_EQ(seen, (std::vector<int>{7}));
    level.set(7);
    level.set(8);
    EXPECT_EQ(seen, (std::vector<int>{7, 8}));
}

TEST(PublishedTest, ADroppedSubscriptionIsNeverCalledAgain) {
    Published<int> level(0);
    int calls = 0;
    auto subscription = level.subscribe([&](int) { ++calls; });
    level.set(1);
    subscription.cancel();
    subscription.cancel();
    level.set(2);
    {
        auto scoped = level.subscribe([&](int) { ++calls; });
    }
    level.set(3);
    EXPECT_EQ(calls, 1);
}

TEST(PublishedTest, ASubscriptionDroppedDuringANotificationMissesTheRestOfIt) {
    Published<int> level(0);
    std::vector<std::string> calls;
    std::optional<Subscription> later;
    std::optional<Subscription> self;
    auto first = level.subscribe([&](int) {
        calls.push_back("first");
        later.reset();
    });
    self = level.subscribe([&](int) {
        calls.push_back("self");
        self.reset();  // drops the very observer that is running
    });
    later = level.subscribe([&](int) { calls.push_back("later"); });

    level.set(1);
    level.set(2);
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "self", "first"}));
}

TEST(PublishedTest, SubscriptionsMayMoveAndOutliveTheProperty) {
    int calls = 0;
    std::vector<Subscription> subscriptions;
    {
        Published<int> level(0);
        subscriptions.push_back(level.subscribe([&](int) { ++calls; }));
        subscriptions.push_back(level.subscribe([&](int) { ++calls; }));
        level.set(1);
    }
    subscriptions.clear();
    EXPECT_EQ(calls, 2);
}

#ifdef QUENLY_DEBUG_ASSERTS
TEST(PublishedTest, UseFromAnotherThreadStopsDebugBuilds) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Published<int> level(0);
    EXPECT_DEATH(std::thread([&] { level.set(1); }).join(), "main-thread object used from another thread");
    EXPECT_DEATH(std::thread([&] { (void)level.value(); }).join(), "another thread");
}
#endif
