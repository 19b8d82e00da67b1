/*
 * Keeps timed work in a map keyed by due time and then a sequence number that only grows, so the
 * first entry is always the next to run. push adds work, popDue removes the earliest entry once it
 * is due, and skipSuspended shifts the continuous-clock entries earlier. continuousCount_ tracks
 * how many such entries remain.
 */
#include "platform/runtime/TimedWorkQueue.hpp"

namespace platform::runtime {

double TimedWorkQueue::dueTime(double now, double delay) {
    // NaN fails the comparison too, so now 10 with delay NaN or -3 gives 10.
    return delay > 0 ? now + delay : now;
}

void TimedWorkQueue::push(double due, Work work, bool countsThroughSuspend) {
    items_.emplace(Key{due, nextSequence_++}, Item{std::move(work), countsThroughSuspend});
    if (countsThroughSuspend) {
        ++continuousCount_;
    }
}

void TimedWorkQueue::skipSuspended(double seconds) {
    // The negated test also rejects a NaN duration.
    if (!(seconds > 0) || continuousCount_ == 0) {
        return;
    }
    // Keys are re-made with their sequence, so posting order still breaks ties.
    std::map<Key, Item> moved;
    for (auto it = items_.begin(); it != items_.end();) {
        if (it->second.countsThroughSuspend) {
            // Advancing before extract keeps the loop iterator valid.
            auto node = items_.extract(it++);
            // A continuous entry due at 100 after a 30-second suspend is re-keyed to 70.
            moved.emplace(Key{node.key().first - seconds, node.key().second}, std::move(node.mapped()));
        } else {
            ++it;
        }
    }
    // Sequence numbers are unique, so no moved key collides and merge takes every node back.
    items_.merge(moved);
}

std::optional<TimedWorkQueue::Work> TimedWorkQueue::popDue(double now) {
    if (items_.empty() || items_.begin()->first.first > now) {
        return std::nullopt;
    }
    auto node = items_.extract(items_.begin());
    if (node.mapped().countsThroughSuspend) {
        // Keeps hasContinuousWork in step with the entries that remain.
        --continuousCount_;
    }
    return std::move(node.mapped().work);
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
    for (auto& [key, item] : items_) {
        all.push_back(std::move(item.work));
    }
    items_.clear();
    continuousCount_ = 0;
    return all;
}

}  // namespace platform::runtime
