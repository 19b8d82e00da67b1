#include "platform/ml/mil/Parallel.hpp"

#include "platform/ml/mil/Arena.hpp"

#include "platform/runtime/ThreadPool.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace platform::ml::mil {

namespace {

struct Threads {
    std::mutex mutex;
    std::size_t count = std::max(1u, std::thread::hardware_concurrency());
    std::shared_ptr<runtime::ThreadPool> pool;
};

Threads& threads() {
    static Threads instance;
    return instance;
}

std::atomic<bool>& reference() {
    static std::atomic<bool> on{false};
    return on;
}

std::shared_ptr<runtime::ThreadPool> pool(std::size_t& count) {
    Threads& shared = threads();
    std::lock_guard lock(shared.mutex);
    count = shared.count;
    if (!shared.pool && count > 1) shared.pool = std::make_shared<runtime::ThreadPool>(count - 1);
    return shared.pool;
}

}  // namespace

void setThreadCount(std::size_t count) {
    Threads& shared = threads();
    std::lock_guard lock(shared.mutex);
    shared.count = std::max<std::size_t>(1, count);
    shared.pool.reset();
}

std::size_t threadCount() {
    Threads& shared = threads();
    std::lock_guard lock(shared.mutex);
    return shared.count;
}

void parallelFor(std::size_t count, const std::function<void(std::size_t)>& body) {
    const ArenaPause pause;
    std::size_t threadsWanted = 1;
    auto workers = pool(threadsWanted);
    if (!workers || count < 2) {
        for (std::size_t index = 0; index < count; ++index) body(index);
        return;
    }
    workers->parallelFor(count, body);
}

void setReferenceKernels(bool on) { reference() = on; }
bool referenceKernels() { return reference(); }

}  // namespace platform::ml::mil
