/*
 * Reads the POSIX clock_gettime clocks for monotonic, boot-time and real time, and converts each
 * reading to seconds as a double.
 */
#include "platform/runtime/Clock.hpp"

#include <ctime>

namespace platform::runtime {

namespace {

double readClock(clockid_t id) {
    timespec now{};
    clock_gettime(id, &now);
    // Whole seconds plus scaled nanoseconds; tv_sec 5 and tv_nsec 250000000 give 5.25.
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace

double SystemClock::uptime() const { return readClock(CLOCK_MONOTONIC); }

double SystemClock::continuous() const { return readClock(CLOCK_BOOTTIME); }

double SystemClock::wallTime() const { return readClock(CLOCK_REALTIME); }

}  // namespace platform::runtime
