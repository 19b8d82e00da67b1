#pragma once

#include "platform/ml/mil/Tensor.hpp"

#include <cstddef>
#include <memory>
#include <string>

namespace platform::ml::mil {

// Memory for the values of predictions with fixed input shapes. The first run
// of an input-shape signature records every tensor's size and lifetime; later
// runs take their tensors from one buffer at offsets planned from those
// lifetimes (greedy by size), so a stream of same-sized chunks stops
// allocating. Results, which outlive the run, take storage of earlier results
// the caller has dropped. A tensor is placed only when every earlier tensor
// sharing its memory is gone; anything unexpected falls back to the heap for
// the rest of the run and retires the plan, freeing its memory.
class ArenaCache {
public:
    ArenaCache();
    ~ArenaCache();
    ArenaCache(const ArenaCache&) = delete;
    ArenaCache& operator=(const ArenaCache&) = delete;

    struct State;

private:
    friend class ArenaRun;
    std::unique_ptr<State> state_;
};

// One prediction on the calling thread: Tensor::make draws from the arena
// while it lives (parallel bodies excluded, see ArenaPause).
class ArenaRun {
public:
    ArenaRun(ArenaCache& cache, const std::string& signature);
    ~ArenaRun();
    ArenaRun(const ArenaRun&) = delete;
    ArenaRun& operator=(const ArenaRun&) = delete;

    // `value` itself, or a heap copy when it lives in the arena (results
    // outlive the run).
    Tensor release(const Tensor& value) const;

    struct Session;

private:
    friend std::shared_ptr<void> arenaAllocate(std::size_t bytes);
    ArenaCache& cache_;
    std::shared_ptr<Session> session_;
    ArenaRun* previous_;
    int exceptionsAtStart_;  // more at the end: the run failed
};

// Keeps Tensor::make on the heap on this thread while it lives: work split
// over threads allocates in no fixed order.
class ArenaPause {
public:
    ArenaPause();
    ~ArenaPause();
    ArenaPause(const ArenaPause&) = delete;
    ArenaPause& operator=(const ArenaPause&) = delete;

private:
    ArenaRun* paused_;
};

// Storage of `bytes` (a multiple of 64) for Tensor::make while a run is
// recorded or replayed on this thread; null means the plain heap.
std::shared_ptr<void> arenaAllocate(std::size_t bytes);

}  // namespace platform::ml::mil
