#pragma once

#include <condition_variable>
#include <cstddef>
#include <list>
#include <mutex>
#include <stop_token>

namespace tessaro {

// Lets one operation run at a time and serves waiting callers first come,
// first served. A waiter whose token fires leaves the queue with
// CancellationError; the holder is never disturbed.
class OperationGate {
public:
    // Throws CancellationError when the token has fired or fires while queued.
    void acquire(std::stop_token stop);
    // Hands the gate to the oldest waiter, or frees it.
    void release();
    std::size_t waiting();

private:
    struct Waiter {
        bool granted = false;
    };

    std::mutex mutex_;
    std::condition_variable changed_;
    bool busy_ = false;
    std::list<Waiter*> waiters_;
};

// Holds the gate for one scope.
class OperationGateHold {
public:
    OperationGateHold(OperationGate& gate, std::stop_token stop) : gate_(gate) { gate_.acquire(stop); }
    ~OperationGateHold() { gate_.release(); }
    OperationGateHold(const OperationGateHold&) = delete;
    OperationGateHold& operator=(const OperationGateHold&) = delete;

private:
    OperationGate& gate_;
};

}  // namespace tessaro
