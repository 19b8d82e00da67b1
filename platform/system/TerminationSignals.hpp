#pragma once

#include "platform/runtime/MainExecutor.hpp"

#include <functional>
#include <memory>

namespace platform::system {

// SIGTERM, SIGINT and SIGHUP as ordinary events on the main executor, so that a termination
// request runs the application's own quit steps instead of ending the process at once.
class TerminationSignals {
public:
    // Blocks the three signals in the calling thread; threads started later inherit the
    // block. Call first thing in main, before any thread exists.
    static void blockInThisThread();

    // Each signal runs `onSignal` with its number on the executor. Throws std::system_error
    // when the signals cannot be watched.
    TerminationSignals(runtime::MainExecutor& executor, std::function<void(int)> onSignal);
    // No signal reaches onSignal afterwards; the signals stay blocked.
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

private:
    class Watcher;
    std::unique_ptr<Watcher> watcher_;
};

}  // namespace platform::system
