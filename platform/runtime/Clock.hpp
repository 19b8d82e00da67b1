#pragma once

namespace platform::runtime {

// Three readings of time, all in seconds.
class Clock {
public:
    virtual ~Clock() = default;

    // Monotonic time that stands still while the machine is suspended
    // (CLOCK_MONOTONIC). Timers and gates measure with this.
    virtual double uptime() const = 0;
    // Monotonic time that keeps running through suspend (CLOCK_BOOTTIME).
    virtual double continuous() const = 0;
    // Calendar time since 1970-01-01 UTC; it may jump in either direction.
    virtual double wallTime() const = 0;
};

class SystemClock final : public Clock {
public:
    double uptime() const override;
    double continuous() const override;
    double wallTime() const override;
};

}  // namespace platform::runtime
