#pragma once

#include "platform/runtime/MainExecutor.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace platform::runtime {

// Work ordered by due time on the uptime line, then by the order it was
// added. Work that counts on the continuous clock is kept on the same line
// and moved earlier by however long the machine was suspended. Not
// thread-safe: the executors that use it hold their own lock.
class TimedWorkQueue {
public:
    using Work = MainExecutor::Work;

    // A delay that is negative or NaN counts as zero.
    static double dueTime(double now, double delay);

    // `countsThroughSuspend`: the work waits on the continuous clock.
    void push(double due, Work work, bool countsThroughSuspend = false);
    // The machine was suspended for `seconds`: continuous-clock work falls
    // due that much earlier.
    void skipSuspended(double seconds);
    // The earliest work due at or before `now`, if any, removed from the queue.
    std::optional<Work> popDue(double now);
    std::optional<double> nextDue() const;
    std::size_t size() const { return items_.size(); }
    bool hasContinuousWork() const { return continuousCount_ > 0; }
    // Empties the queue; the caller destroys the work outside its lock.
    std::vector<Work> takeAll();

private:
    struct Item {
        Work work;
        bool countsThroughSuspend = false;
    };
    using Key = std::pair<double, std::uint64_t>;

    std::map<Key, Item> items_;
    std::uint64_t nextSequence_ = 0;
    std::size_t continuousCount_ = 0;
};

}  // namespace platform::runtime
