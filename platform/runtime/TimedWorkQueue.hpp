#pragma once

#include "platform/runtime/MainExecutor.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace platform::runtime {

// Work ordered by due time, then by the order it was added. Not thread-safe:
// the executors that use it hold their own lock.
class TimedWorkQueue {
public:
    using Work = MainExecutor::Work;

    // A delay that is negative or NaN counts as zero.
    static double dueTime(double now, double delay);

    void push(double due, Work work);
    // The earliest work due at or before `now`, if any, removed from the queue.
    std::optional<Work> popDue(double now);
    std::optional<double> nextDue() const;
    std::size_t size() const { return items_.size(); }
    // Empties the queue; the caller destroys the work outside its lock.
    std::vector<Work> takeAll();

private:
    std::map<std::pair<double, std::uint64_t>, Work> items_;
    std::uint64_t nextSequence_ = 0;
};

}  // namespace platform::runtime
