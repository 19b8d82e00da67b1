/*
 * Runs a TimedWorkQueue against its own virtual ManualClock. Posts enqueue work under mutex_ with
 * a due time on uptime, and the test's thread pops due work and runs it outside the lock. Before
 * each queue access, catchUpWithSuspend moves continuous-clock work forward by any new suspend.
 * posted_ wakes runUntil when another thread posts.
 */
#include "platform/runtime/ManualExecutor.hpp"

namespace platform::runtime {

ManualExecutor::~ManualExecutor() { stop(); }

void ManualExecutor::post(Work work) { postAfter(0, std::move(work)); }

void ManualExecutor::postAfter(double seconds, Work work) { push(seconds, std::move(work), false); }

void ManualExecutor::postAfterContinuous(double seconds, Work work) { push(seconds, std::move(work), true); }

void ManualExecutor::push(double seconds, Work work, bool countsThroughSuspend) {
    {
        std::lock_guard lock(mutex_);
        if (!stopped_) {
            catchUpWithSuspend();
            queue_.push(TimedWorkQueue::dueTime(clock_.uptime(), seconds), std::move(work), countsThroughSuspend);
            posted_.notify_all();
            return;
        }
    }
    // Dropped outside the lock: destroying the work may post again.
    work = nullptr;
}

void ManualExecutor::catchUpWithSuspend() {
    const double suspended = clock_.suspendedTotal();
    // Only the growth since the last look is applied, so a 3-second suspend is counted once
    // however often this runs.
    queue_.skipSuspended(suspended - suspendSeen_);
    suspendSeen_ = suspended;
}

bool ManualExecutor::runOneDueBy(double time) {
    std::optional<Work> work;
    {
        std::lock_guard lock(mutex_);
        catchUpWithSuspend();
        work = queue_.popDue(time);
        if (!work) {
            return false;
        }
    }
    (*work)();
    return true;
}

void ManualExecutor::runUntilIdle() {
    while (runOneDueBy(clock_.uptime())) {
    }
}

void ManualExecutor::advance(double seconds) {
    const double target = TimedWorkQueue::dueTime(clock_.uptime(), seconds);
    for (;;) {
        std::optional<double> next;
        {
            std::lock_guard lock(mutex_);
            catchUpWithSuspend();
            next = queue_.nextDue();
        }
        if (!next || *next > target) {
            break;
        }
        // The clock steps to each due time before that work runs. Work due at 2 and 5 with
        // advance(10) from 0 runs at uptime 2, then 5, and the clock ends at 10.
        clock_.advanceTo(*next);
        runOneDueBy(*next);
    }
    clock_.advanceTo(target);
}

void ManualExecutor::runUntil(const std::function<bool()>& condition) {
    for (;;) {
        runUntilIdle();
        if (condition()) {
            return;
        }
        std::unique_lock lock(mutex_);
        // The predicate runs under the lock and checks the queue before each wait, so a post that
        // came earlier is not missed.
        posted_.wait(lock, [&] {
            catchUpWithSuspend();
            const auto next = queue_.nextDue();
            return next && *next <= clock_.uptime();
        });
    }
}

void ManualExecutor::stop() {
    std::vector<Work> dropped;
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        dropped = queue_.takeAll();
    }
    // Destroyed here, unlocked: dropped work may own state that posts again.
    dropped.clear();
}

std::size_t ManualExecutor::pendingCount() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

}  // namespace platform::runtime
