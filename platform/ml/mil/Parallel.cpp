#include "platform/ml/mil/Parallel.hpp"

#include "platform/ml/mil/Arena.hpp"

#include "platform/runtime/ThreadPool.hpp"
#include "platform/runtime/UsableProcessors.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>

namespace platform::ml::mil {

namespace {

struct Threads {
    std::mutex mutex;
    std::size_t count = defaultThreadCount();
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

// Set while this thread runs a loop body: loops inside it run on this thread.
thread_local bool inBody = false;

// One parallelFor of a session. Whoever takes an index below `count` runs it;
// until all have run the caller waits, so `body` stays valid for them.
// Indices are taken `step` at a time: a loop of many tiny bodies would
// otherwise pass its counters between the cores for every one.
struct Loop {
    const std::function<void(std::size_t)>* body = nullptr;
    std::size_t count = 0;
    std::size_t step = 1;
    // Helpers that may still join: a loop worth fewer threads than the team
    // leaves the others out, so none of them can hold it up.
    std::atomic<std::ptrdiff_t> seats{0};
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> done{0};
    std::mutex mutex;
    std::exception_ptr error;

    void work() {
        inBody = true;
        for (;;) {
            const std::size_t first = next.fetch_add(step);
            if (first >= count) break;
            const std::size_t last = std::min(count, first + step);
            for (std::size_t index = first; index < last; ++index) {
                try {
                    (*body)(index);
                } catch (...) {
                    std::lock_guard lock(mutex);
                    if (!error) error = std::current_exception();
                }
            }
            done.fetch_add(last - first, std::memory_order_release);
        }
        inBody = false;
    }
};

// Eight takes per thread keep the threads even when one is held up.
constexpr std::size_t kTakesPerThread = 8;

// How long an idle helper watches for the next loop before it sleeps: the
// predicting thread's work between two loops is mostly shorter.
constexpr auto kWatch = std::chrono::microseconds(200);

void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

}  // namespace

struct ParallelTeam {
    std::size_t threads = 1;  // the pool's threads and the predicting one
    std::size_t helpers = 0;  // started so far
    std::mutex mutex;
    std::shared_ptr<Loop> current;  // under mutex
    std::atomic<std::uint64_t> generation{0};
    std::atomic<std::uint32_t> signal{0};
    std::atomic<int> sleepers{0};
    std::atomic<bool> ending{false};

    void publish(const std::shared_ptr<Loop>& loop) {
        {
            std::lock_guard lock(mutex);
            current = loop;
        }
        generation.fetch_add(1);
        wake(false);
    }

    void end() {
        ending = true;
        wake(true);
    }

    void wake(bool always) {
        if (!always && sleepers.load() == 0) return;
        signal.fetch_add(1);
        signal.notify_all();
    }

    bool changed(std::uint64_t seen) const { return ending.load() || generation.load() != seen; }

    // Watches for a new loop for a while, then sleeps until one is published.
    void waitForChange(std::uint64_t seen) {
        const auto until = std::chrono::steady_clock::now() + kWatch;
        for (int spins = 0; !changed(seen); ++spins) {
            pause();
            if (spins % 64 == 0 && std::chrono::steady_clock::now() > until) break;
        }
        sleepers.fetch_add(1);
        for (;;) {
            const std::uint32_t before = signal.load();
            if (changed(seen)) break;
            signal.wait(before);
        }
        sleepers.fetch_sub(1);
    }

    void help() {
        std::uint64_t seen = 0;
        while (!ending.load()) {
            const std::uint64_t now = generation.load();
            if (now == seen) {
                waitForChange(seen);
                continue;
            }
            seen = now;
            std::shared_ptr<Loop> loop;
            {
                std::lock_guard lock(mutex);
                loop = current;
            }
            if (loop && loop->seats.fetch_sub(1) > 0) loop->work();
        }
    }
};

namespace {

thread_local ParallelSession* session = nullptr;

void runWithTeam(ParallelTeam& team, std::size_t count, std::size_t threads, const std::function<void(std::size_t)>& body) {
    auto loop = std::make_shared<Loop>();
    loop->body = &body;
    loop->count = count;
    loop->seats = static_cast<std::ptrdiff_t>(threads) - 1;
    loop->step = std::max<std::size_t>(1, count / (threads * kTakesPerThread));
    team.publish(loop);
    loop->work();
    for (int spins = 0; loop->done.load(std::memory_order_acquire) != count;) {
        // A helper holding the last index may have lost its core.
        if (spins < 4096) {
            ++spins;
            pause();
        } else {
            std::this_thread::yield();
        }
    }
    if (loop->error) std::rethrow_exception(loop->error);
}

}  // namespace

std::size_t threadsFor(std::size_t count, std::size_t work, std::size_t threads, std::size_t share) {
    return std::max<std::size_t>(1, std::min({threads, count, work / share}));
}

ParallelSession::ParallelSession() {
    if (session != nullptr || inBody) return;
    owner_ = true;
    session = this;
}

ParallelSession::~ParallelSession() {
    if (!owner_) return;
    session = nullptr;
    if (team_) team_->end();
}

ParallelTeam* ParallelSession::team(std::size_t threads) {
    std::size_t count = 1;
    auto workers = pool(count);
    if (!workers) return nullptr;
    if (!team_) {
        team_ = std::make_shared<ParallelTeam>();
        team_->threads = count;
    }
    for (; team_->helpers + 1 < std::min(threads, team_->threads); ++team_->helpers) {
        workers->submit([team = team_] { team->help(); });
    }
    return team_.get();
}

void setThreadCount(std::size_t count) {
    std::shared_ptr<runtime::ThreadPool> old;
    Threads& shared = threads();
    std::lock_guard lock(shared.mutex);
    shared.count = std::max<std::size_t>(1, count);
    // Joined outside the lock: its threads may be with a prediction that
    // still asks for the count.
    old = std::move(shared.pool);
}

std::size_t defaultThreadCount() { return runtime::usableProcessorCount(); }

std::size_t threadCount() {
    Threads& shared = threads();
    std::lock_guard lock(shared.mutex);
    return shared.count;
}

void parallelFor(std::size_t count, std::size_t work, const std::function<void(std::size_t)>& body) {
    const ArenaPause pause;
    const auto runInline = [&] {
        for (std::size_t index = 0; index < count; ++index) body(index);
    };
    const std::size_t share = session != nullptr && session->joined() ? kJoinedWorkPerThread : kWorkPerThread;
    const std::size_t threads = inBody ? 1 : threadsFor(count, work, threadCount(), share);
    if (threads < 2) return runInline();
    if (session != nullptr) {
        ParallelTeam* team = session->team(threads);
        if (team == nullptr) return runInline();
        return runWithTeam(*team, count, std::min(threads, team->threads), body);
    }
    std::size_t threadsWanted = 1;
    auto workers = pool(threadsWanted);
    if (!workers) return runInline();
    workers->parallelFor(count, body);
}

void setReferenceKernels(bool on) { reference() = on; }
bool referenceKernels() { return reference(); }

}  // namespace platform::ml::mil
