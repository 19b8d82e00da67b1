#pragma once

#include "platform/runtime/MainExecutor.hpp"

#include <memory>
#include <string>

namespace platform::runtime {

class RunLoopExecutor;

// An executor with a thread of its own, for work that may block (calls into
// a sound server, files). Work runs one at a time in posting order.
// Destroying the queue never waits: pending work is dropped, and the thread
// ends by itself once the work it is running returns, however long that
// takes. Work may therefore destroy the queue that runs it.
class SerialQueue final : public MainExecutor {
public:
    // `name` names the thread (the first 15 bytes).
    explicit SerialQueue(const std::string& name);
    ~SerialQueue() override;
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void post(Work work) override;
    void postAfter(double seconds, Work work) override;
    void postAfterContinuous(double seconds, Work work) override;

private:
    std::shared_ptr<RunLoopExecutor> loop_;
};

}  // namespace platform::runtime
