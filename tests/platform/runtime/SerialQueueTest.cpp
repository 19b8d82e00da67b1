/*
 * Exercises SerialQueue. Posted work runs in posting order on one thread other than the caller.
 * Destroying a queue returns without waiting for work that hangs and drops what was still pending.
 * Work may destroy the very queue running it. The tests synchronise through promises and futures
 * rather than by joining the queue's thread.
 */
#include "platform/runtime/SerialQueue.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using platform::runtime::SerialQueue;

TEST(SerialQueueTest, WorkRunsInPostingOrderOnOneOtherThread) {
    auto queue = std::make_unique<SerialQueue>("test-queue");
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    std::promise<void> done;
    for (int i = 0; i < 100; ++i) {
        queue->post([&, i] {
            order.push_back(i);
            threads.push_back(std::this_thread::get_id());
        });
    }
    // The assertions read order only after this timer fires, so they rely on it running after all
    // hundred posts.
    queue->postAfterContinuous(0.01, [&] { done.set_value(); });
    done.get_future().wait();
    ASSERT_EQ(order.size(), 100U);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(order[i], i);
        EXPECT_EQ(threads[i], threads[0]);
    }
    EXPECT_NE(threads[0], std::this_thread::get_id());
}

namespace {

// Fulfils its promise when the last work holding it is run or dropped.
struct DropSignal {
    std::promise<void> dropped;
    ~DropSignal() { dropped.set_value(); }
};

}  // namespace

TEST(SerialQueueTest, DestroyingTheQueueDoesNotWaitForHungWorkAndDropsTheRest) {
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    bool pendingRan = false;
    std::promise<void> started;
    // signal is moved into the pending closure, so pendingDropped is fulfilled only when that
    // closure is destroyed, whether it ran or was dropped.
    auto signal = std::make_shared<DropSignal>();
    auto pendingDropped = signal->dropped.get_future();
    {
        SerialQueue queue("hung-queue");
        queue.post([&] {
            started.set_value();
            std::unique_lock lock(mutex);
            released.wait(lock, [&] { return release; });
        });
        queue.post([&pendingRan, signal = std::move(signal)] { pendingRan = true; });
        // Waiting until the first work has started ensures the second is still queued behind it
        // when the queue is destroyed.
        started.get_future().wait();
    }  // returns although the work above still hangs
    // Right after destruction the pending closure is still alive. It is expected to be freed only
    // once the hung work is released below.
    EXPECT_EQ(pendingDropped.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    released.notify_all();
    pendingDropped.wait();
    EXPECT_FALSE(pendingRan);
}

TEST(SerialQueueTest, WorkMayDestroyItsOwnQueue) {
    auto queue = std::make_shared<SerialQueue>("self-queue");
    std::promise<void> done;
    // queue is captured by reference, so reset() destroys the queue from inside its own work. done
    // is set afterwards and must still run.
    queue->post([&queue, &done] {
        queue.reset();
        done.set_value();
    });
    done.get_future().wait();
    EXPECT_EQ(queue, nullptr);
}
