#include "platform/runtime/RunLoopExecutor.hpp"

#include <algorithm>
#include <chrono>

namespace platform::runtime {

namespace {

// Long waits are cut into slices so that a far-off due time cannot overflow
// the wait's duration arithmetic.
constexpr double longestWait = 3600;
// A condition-variable wait counts uptime, which stands still in suspend.
constexpr double continuousRecheck = 0.25;
// The two clocks are read one after the other; smaller gaps are that noise.
constexpr double smallestSuspend = 0.001;

}  // namespace

RunLoopExecutor::~RunLoopExecutor() {
    stop();
    dropPending();
}

void RunLoopExecutor::post(Work work) { postAfter(0, std::move(work)); }

void RunLoopExecutor::postAfter(double seconds, Work work) { push(seconds, std::move(work), false); }

void RunLoopExecutor::postAfterContinuous(double seconds, Work work) { push(seconds, std::move(work), true); }

void RunLoopExecutor::push(double seconds, Work work, bool countsThroughSuspend) {
    {
        std::lock_guard lock(mutex_);
        if (!stopped_) {
            catchUpWithSuspend();
            queue_.push(TimedWorkQueue::dueTime(clock_.uptime(), seconds), std::move(work), countsThroughSuspend);
            changed_.notify_all();
            return;
        }
    }
    work = nullptr;  // dropped outside the lock, as destroying it may post
}

void RunLoopExecutor::catchUpWithSuspend() {
    const double offset = clock_.continuous() - clock_.uptime();
    if (offset - suspendOffset_ > smallestSuspend) {
        queue_.skipSuspended(offset - suspendOffset_);
        suspendOffset_ = offset;
    }
}

void RunLoopExecutor::run() {
    std::unique_lock lock(mutex_);
    while (!stopped_) {
        catchUpWithSuspend();
        const double now = clock_.uptime();
        if (auto work = queue_.popDue(now)) {
            lock.unlock();
            (*work)();
            work.reset();
            lock.lock();
            continue;
        }
        if (const auto next = queue_.nextDue()) {
            const double longest = queue_.hasContinuousWork() ? continuousRecheck : longestWait;
            const double wait = std::min(*next - now, longest);
            changed_.wait_for(lock, std::chrono::duration<double>(wait));
        } else {
            changed_.wait(lock);
        }
    }
    lock.unlock();
    dropPending();
}

void RunLoopExecutor::stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
}

void RunLoopExecutor::dropPending() {
    std::vector<Work> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped = queue_.takeAll();
    }
    // Destroyed unlocked, as destroying work may post again.
}

}  // namespace platform::runtime
