#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace platform::ml::mil {

// The backend's threads: one pool for every model, hardware threads unless a
// test or benchmark sets another count. The predicting thread works too.
void setThreadCount(std::size_t count);
std::size_t threadCount();
// Runs body(index) for every index in [0, count) across the backend's threads.
// A body that calls parallelFor again runs that loop by itself.
void parallelFor(std::size_t count, const std::function<void(std::size_t)>& body);

struct ParallelTeam;

// Keeps the pool's threads with the predicting thread while it lives, so that
// its many short loops do not each wait for sleeping threads to wake. Helpers
// that cannot start (every pool thread busy) are not waited for: the
// predicting thread then does the work itself.
class ParallelSession {
public:
    ParallelSession();
    ~ParallelSession();
    ParallelSession(const ParallelSession&) = delete;
    ParallelSession& operator=(const ParallelSession&) = delete;

private:
    std::shared_ptr<ParallelTeam> team_;
};

// The plain reference kernels instead of the fast ones (tests and debugging).
void setReferenceKernels(bool on);
bool referenceKernels();

}  // namespace platform::ml::mil
