#pragma once

#include <functional>

namespace platform::runtime {

// The thread that owns application state. Other threads reach it only by
// posting work here. The application drives it from Qt's event loop; plain
// programs use RunLoopExecutor and tests use ManualExecutor.
class MainExecutor {
public:
    using Work = std::function<void()>;

    virtual ~MainExecutor() = default;

    // Safe from any thread. Work posted from one thread runs in posting order.
    // Once the executor has stopped, work is dropped unrun.
    virtual void post(Work work) = 0;

    // Runs work once `seconds` of uptime have passed; a negative (or NaN)
    // delay counts as zero. Work due at the same time runs in posting order.
    virtual void postAfter(double seconds, Work work) = 0;

    // Like postAfter, but counts on the continuous clock, which keeps
    // running while the machine is suspended: work due during a suspend
    // runs soon after the machine wakes.
    virtual void postAfterContinuous(double seconds, Work work) = 0;
};

}  // namespace platform::runtime
