#pragma once

#include "platform/runtime/MainExecutor.hpp"

#include <memory>

namespace platform::runtime {

namespace detail {
struct QtExecutorState;
}

// The application's main executor, driven by Qt's event loop: post() is a queued call on
// the main thread, postAfter() a precise single-shot timer. Work stops running once the
// application quits (a Quit event reaches it) or stop() is called; work still queued is
// destroyed on the main thread when the executor goes. Make it on the main thread, after
// the QCoreApplication, and destroy it before the application object.
class QtMainExecutor final : public MainExecutor {
public:
    QtMainExecutor();
    ~QtMainExecutor() override;
    QtMainExecutor(const QtMainExecutor&) = delete;
    QtMainExecutor& operator=(const QtMainExecutor&) = delete;

    void post(Work work) override;
    void postAfter(double seconds, Work work) override;
    // Qt's timers count uptime: this re-checks the continuous clock every quarter second.
    void postAfterContinuous(double seconds, Work work) override;

    // Safe from any thread. Queued and later work is dropped unrun.
    void stop();

private:
    std::shared_ptr<detail::QtExecutorState> state_;
};

}  // namespace platform::runtime
