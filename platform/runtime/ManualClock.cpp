/*
 * Keeps four counters under one mutex, and every reading and move takes that lock. A test thread
 * can move time while workers read it.
 */
#include "platform/runtime/ManualClock.hpp"

namespace platform::runtime {

double ManualClock::uptime() const {
    std::lock_guard lock(mutex_);
    return uptime_;
}

double ManualClock::continuous() const {
    std::lock_guard lock(mutex_);
    return continuous_;
}

double ManualClock::wallTime() const {
    std::lock_guard lock(mutex_);
    return wallTime_;
}

void ManualClock::advance(double seconds) {
    // The negated comparison also rejects NaN, since every comparison with NaN is false.
    if (!(seconds > 0)) {
        return;
    }
    std::lock_guard lock(mutex_);
    uptime_ += seconds;
    continuous_ += seconds;
    wallTime_ += seconds;
}

void ManualClock::advanceTo(double uptime) {
    std::lock_guard lock(mutex_);
    if (!(uptime > uptime_)) {
        return;
    }
    // The step is measured on uptime and added to the others: from uptime 2 to 5, continuous and
    // wall time each gain 3.
    const double step = uptime - uptime_;
    uptime_ = uptime;
    continuous_ += step;
    wallTime_ += step;
}

void ManualClock::suspend(double seconds) {
    if (!(seconds > 0)) {
        return;
    }
    std::lock_guard lock(mutex_);
    continuous_ += seconds;
    wallTime_ += seconds;
    // Summed on its own, so an executor can subtract what it saw last time.
    suspended_ += seconds;
}

double ManualClock::suspendedTotal() const {
    std::lock_guard lock(mutex_);
    return suspended_;
}

void ManualClock::setWallTime(double secondsSince1970) {
    std::lock_guard lock(mutex_);
    wallTime_ = secondsSince1970;
}

}  // namespace platform::runtime
