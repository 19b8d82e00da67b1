/*
 * Checks that OperationGate serves waiters one at a time in the order they arrive. A cancelled
 * waiter leaves the queue without taking a turn, and a token that has already fired is refused
 * before it queues. waiting() counts blocked callers, which lets the test enqueue its threads in a
 * known order.
 */
#include "engine/Enhancement/LocalVQE/OperationGate.hpp"
#include "engine/Shared/Download/CancellationError.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

using tessaro::OperationGate;

namespace {

void waitForQueue(OperationGate& gate, std::size_t count) {
    while (gate.waiting() != count) std::this_thread::yield();
}

}  // namespace

TEST(OperationGateTest, WaitersAreServedInArrivalOrderAndCancelledOnesLeave) {
    OperationGate gate;
    // The test holds the gate itself, so every later caller has to wait.
    gate.acquire({});
    std::mutex mutex;
    std::vector<int> served;
    const auto caller = [&](int id) {
        gate.acquire({});
        {
            std::lock_guard lock(mutex);
            served.push_back(id);
        }
        gate.release();
    };
    std::vector<std::thread> threads;
    std::stop_source cancel;
    bool cancelled = false;
    threads.emplace_back(caller, 1);
    waitForQueue(gate, 1);
    std::thread quitter([&] {
        try {
            gate.acquire(cancel.get_token());
        } catch (const tessaro::CancellationError&) {
            cancelled = true;
        }
    });
    waitForQueue(gate, 2);
    threads.emplace_back(caller, 2);
    waitForQueue(gate, 3);
    threads.emplace_back(caller, 3);
    waitForQueue(gate, 4);
    // The quitter is second in line; cancelling it leaves three waiters, and the callers still run
    // in order 1, 2, 3.
    cancel.request_stop();
    quitter.join();
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(gate.waiting(), 3u);
    gate.release();
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(served, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(gate.waiting(), 0u);

    // Free again, and a fired token is refused before queueing.
    std::stop_source fired;
    fired.request_stop();
    // Throws even though the gate is free at this point.
    EXPECT_THROW(gate.acquire(fired.get_token()), tessaro::CancellationError);
    gate.acquire({});
    gate.release();
}
