#pragma once

#include "platform/runtime/Clock.hpp"

#include <mutex>

namespace platform::runtime {

// A clock that moves only when told to. All readings start at zero.
// Thread-safe, so workers may read it while a test moves it.
class ManualClock final : public Clock {
public:
    double uptime() const override;
    double continuous() const override;
    double wallTime() const override;

    // Moves all three readings forward; a negative or NaN amount is ignored.
    void advance(double seconds);
    // Moves uptime forward to exactly `uptime` and the other readings by the
    // same amount; an earlier reading is ignored.
    void advanceTo(double uptime);
    // The machine sleeps: continuous and wall time move, uptime does not.
    void suspend(double seconds);
    // All the time suspend() has added, summed exactly, so that an executor
    // can tell how far the continuous reading has drawn ahead of uptime.
    double suspendedTotal() const;
    // Sets the calendar time, also backwards, as a user or NTP might.
    void setWallTime(double secondsSince1970);

private:
    mutable std::mutex mutex_;
    double uptime_ = 0;
    double continuous_ = 0;
    double wallTime_ = 0;
    double suspended_ = 0;
};

}  // namespace platform::runtime
