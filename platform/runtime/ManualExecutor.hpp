#pragma once

#include "platform/runtime/MainExecutor.hpp"
#include "platform/runtime/ManualClock.hpp"
#include "platform/runtime/TimedWorkQueue.hpp"

#include <condition_variable>
#include <mutex>

namespace platform::runtime {

// The main executor of tests: work runs only when the test says so, on the
// test's thread, and delays follow the virtual uptime of clock(); continuous
// delays also follow clock().suspend(), which makes them due at once when
// the suspend outlasts them. Posting is safe from any thread, so workers can
// hand results back.
class ManualExecutor final : public MainExecutor {
public:
    ManualExecutor() = default;
    ~ManualExecutor() override;
    ManualExecutor(const ManualExecutor&) = delete;
    ManualExecutor& operator=(const ManualExecutor&) = delete;

    void post(Work work) override;
    void postAfter(double seconds, Work work) override;
    void postAfterContinuous(double seconds, Work work) override;

    ManualClock& clock() { return clock_; }

    // Runs everything due now, including work that this work posts.
    void runUntilIdle();
    // Moves virtual time forward, running due work in time order with the
    // clock set to each work's due time, and ends at now + seconds.
    void advance(double seconds);
    // Runs due work and waits for posts from other threads until
    // `condition` holds. Virtual time does not move.
    void runUntil(const std::function<bool()>& condition);
    // Drops all pending work; anything posted afterwards is dropped too.
    void stop();

    std::size_t pendingCount() const;

private:
    bool runOneDueBy(double time);
    void push(double seconds, Work work, bool countsThroughSuspend);
    // Brings continuous-clock work forward by any suspend since the last
    // look; the caller holds mutex_.
    void catchUpWithSuspend();

    ManualClock clock_;
    mutable std::mutex mutex_;
    std::condition_variable posted_;
    TimedWorkQueue queue_;
    bool stopped_ = false;
    double suspendSeen_ = 0;
};

}  // namespace platform::runtime
