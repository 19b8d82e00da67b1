#pragma once

#include "platform/runtime/Clock.hpp"
#include "platform/runtime/MainExecutor.hpp"
#include "platform/runtime/TimedWorkQueue.hpp"

#include <condition_variable>
#include <mutex>

namespace platform::runtime {

// The main executor of programs without a Qt event loop: the thread that
// calls run() becomes the main thread until stop().
class RunLoopExecutor final : public MainExecutor {
public:
    RunLoopExecutor() = default;
    ~RunLoopExecutor() override;
    RunLoopExecutor(const RunLoopExecutor&) = delete;
    RunLoopExecutor& operator=(const RunLoopExecutor&) = delete;

    void post(Work work) override;
    void postAfter(double seconds, Work work) override;
    // Waits that count through suspend are re-checked at least every
    // quarter second, so such work runs at most that late after a wake-up.
    void postAfterContinuous(double seconds, Work work) override;

    // Runs work as it falls due until stop(); returns at once if already
    // stopped. An exception thrown by work leaves run() and stops nothing.
    void run();
    // Safe from any thread, also from work. Pending work is dropped, and so
    // is anything posted afterwards. Pending work may own tasks, which belong
    // to the loop's thread: run() drops it there on its way out (or the
    // destructor does, if run() is not called again).
    void stop();

private:
    void dropPending();
    void push(double seconds, Work work, bool countsThroughSuspend);
    // Brings continuous-clock work forward by any suspend since the last
    // look; the caller holds mutex_.
    void catchUpWithSuspend();

    SystemClock clock_;
    std::mutex mutex_;
    std::condition_variable changed_;
    TimedWorkQueue queue_;
    bool stopped_ = false;
    double suspendOffset_ = clock_.continuous() - clock_.uptime();
};

}  // namespace platform::runtime
