#include "platform/runtime/TimedWorkQueue.hpp"

namespace platform::runtime {

double TimedWorkQueue::dueTime(double now, double delay) {
    return delay > 0 ? now + delay : now;
}

void TimedWorkQueue::push(double due, Work work) {
    items_.emplace(std::pair{due, nextSequence_++}, std::move(work));
}

std::optional<TimedWorkQueue::Work> TimedWorkQueue::popDue(double now) {
    if (items_.empty() || items_.begin()->first.first > now) {
        return std::nullopt;
    }
    auto node = items_.extract(items_.begin());
    return std::move(node.mapped());
}

std::optional<double> TimedWorkQueue::nextDue() const {
    if (items_.empty()) {
        return std::nullopt;
    }
    return items_.begin()->first.first;
}

std::vector<TimedWorkQueue::Work> TimedWorkQueue::takeAll() {
    std::vector<Work> all;
    all.reserve(items_.size());
    for (auto& [key, work] : items_) {
        all.push_back(std::move(work));
    }
    items_.clear();
    return all;
}

}  // namespace platform::runtime
