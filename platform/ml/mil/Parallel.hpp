#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace platform::ml::mil {

// The backend's threads: one pool for every model, one per processor the
// process may use unless a test or benchmark sets another count. The
// predicting thread works too.
void setThreadCount(std::size_t count);
std::size_t threadCount();
// The count a process starts with: the processors it may use.
std::size_t defaultThreadCount();
// Runs body(index) for every index in [0, count) across the backend's threads.
// `work` is the whole loop's cost in elements read and written (a matrix
// product's from `productWork`): a loop gets one thread per `kWorkPerThread`
// of it, so a small one runs inline on the calling thread, where handing its
// pieces to other threads would cost more than they save.
// A body that calls parallelFor again runs that loop by itself.
void parallelFor(std::size_t count, std::size_t work, const std::function<void(std::size_t)>& body);

// Some tens of microseconds on one core: below twice this, a loop runs inline.
inline constexpr std::size_t kWorkPerThread = 64 * 1024;
// The share once a prediction's threads have joined it: handing a loop to
// threads that are already there costs a few microseconds, waking them tens.
inline constexpr std::size_t kJoinedWorkPerThread = kWorkPerThread / 16;

// The work of an m x n x k matrix product: each element of its three
// matrices read or written, and its multiply-adds at about a sixty-fourth of
// that each, as the vectorised kernels run them. So a matrix-vector product
// (bound by reading its weights) is worth threads sooner than a product of the
// same count whose weights serve many rows: the voice detector's largest
// product (2 million multiply-adds over 32 columns) lost more to a second
// thread than it gained.
constexpr std::size_t productWork(std::int64_t m, std::int64_t n, std::int64_t k) {
    return static_cast<std::size_t>(m * k + k * n + m * n + m * n * k / 64);
}

// How many threads a loop of `count` indices and `work` gets from `threads`,
// one per `share` of its work.
std::size_t threadsFor(std::size_t count, std::size_t work, std::size_t threads, std::size_t share = kWorkPerThread);

struct ParallelTeam;

// Keeps the pool's threads with the predicting thread while it lives, so that
// its many short loops do not each wait for sleeping threads to wake. The
// threads join at the first loop that is worth them, so a prediction of small
// loops only never wakes them. Helpers that cannot start (every pool thread
// busy) are not waited for: the predicting thread then does the work itself.
class ParallelSession {
public:
    ParallelSession();
    ~ParallelSession();
    ParallelSession(const ParallelSession&) = delete;
    ParallelSession& operator=(const ParallelSession&) = delete;

    // The team with at least `threads` - 1 helpers started (as many as the
    // pool has at most); null without pool threads.
    ParallelTeam* team(std::size_t threads);
    // Whether helpers have joined this prediction.
    bool joined() const { return team_ != nullptr; }

private:
    bool owner_ = false;
    std::shared_ptr<ParallelTeam> team_;
};

// The plain reference kernels instead of the fast ones (tests and debugging).
void setReferenceKernels(bool on);
bool referenceKernels();

}  // namespace platform::ml::mil
