/*
 * Allocates tensor storage for predictions, keyed by an input-shape signature. An ArenaRun looks
 * its signature up in the cache. An unknown signature is recorded: each allocation gets its own
 * aligned heap block, and its size and the allocation count at which it was freed are logged. A
 * signature with a live plan is replayed from one Buffer at planned offsets. The run's destructor
 * turns a completed recording into a plan through planFrom and hands replay buffers back to the
 * entry for later runs. arenaAllocate reaches the active run through a thread-local pointer, which
 * ArenaRun and ArenaPause set and restore in nesting order.
 */
#include "platform/ml/mil/Arena.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <limits>
#include <list>
#include <mutex>
#include <vector>

namespace platform::ml::mil {

namespace {

// Alignment of every block; Buffer also allocates at least this much, so an empty plan still gets
// a nonzero allocation.
constexpr std::size_t kAlignment = 64;
// Most signatures cached at once; when full, the oldest inserted is evicted.
constexpr std::size_t kSignatures = 4;
// Replay buffers kept per signature for later runs; extra ones are freed once their last tensor is
// dropped.
constexpr std::size_t kIdleBuffers = 2;
// Dropped results kept per block index; more are freed.
constexpr std::size_t kSpareResults = 2;
// Marks a Record never freed during its run, and a Block served outside the buffer.
constexpr std::size_t kNever = std::numeric_limits<std::size_t>::max();

// One tensor's placement, indexed by allocation order in the run.
struct Block {
    std::size_t size = 0;
    std::size_t offset = kNever;  // kNever: on the heap (it outlives the run)
    // Only indices below this block's own index are listed; replay refuses the block while any of
    // them is alive.
    std::vector<std::size_t> conflicts;  // earlier blocks sharing its memory
};

// `bytes` is the buffer size, the highest offset plus size placed; `retired` is set by a replay
// that diverged and is read by every run sharing the plan.
struct ArenaPlan {
    std::vector<Block> blocks;
    std::size_t bytes = 0;
    std::atomic<bool> retired{false};
};

// One replay's memory, plus one alive flag per block so that conflicting blocks can be checked.
struct Buffer {
    explicit Buffer(const ArenaPlan& plan)
        : memory(std::aligned_alloc(kAlignment, std::max(kAlignment, plan.bytes))), alive(plan.blocks.size()) {
        if (memory == nullptr) throw ProgramError("could not allocate " + std::to_string(plan.bytes) + " bytes");
    }
    ~Buffer() { std::free(memory); }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    void* memory;
    std::vector<std::atomic<bool>> alive;
};

// Size and lifetime (in allocations made) of one recorded tensor.
struct Record {
    std::size_t size = 0;
    // The value of the run's allocation counter when the tensor was released.
    std::atomic<std::size_t> freedAt{kNever};
};

// Greedy by size: each block takes the lowest offset free of every placed
// block whose lifetime overlaps its own.
std::shared_ptr<ArenaPlan> planFrom(const std::deque<Record>& records) {
    auto plan = std::make_shared<ArenaPlan>();
    const std::size_t count = records.size();
    plan->blocks.resize(count);
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < count; ++i) {
        plan->blocks[i].size = records[i].size;
        // Only tensors freed during the recording are placed; one still held at the end (a result)
        // keeps offset kNever and is served from spares or the heap.
        if (records[i].freedAt != kNever) order.push_back(i);
    }
    // Largest first; the stable sort keeps allocation order among equal sizes, so the same records
    // always give the same plan.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return records[a].size > records[b].size; });
    // Tensor a lives from allocation a until freedAt; two overlap when each was made before the
    // other was freed. Example: a=2 freed at 5, b=4 freed at 7: 2<7 and 4<5, so they overlap.
    auto overlapInTime = [&](std::size_t a, std::size_t b) { return a < records[b].freedAt && b < records[a].freedAt; };
    std::vector<std::size_t> placed;
    for (std::size_t b : order) {
        std::vector<std::pair<std::size_t, std::size_t>> taken;
        for (std::size_t p : placed) {
            if (overlapInTime(b, p)) taken.emplace_back(plan->blocks[p].offset, plan->blocks[p].offset + plan->blocks[p].size);
        }
        // First fit over the busy ranges sorted by start. Example: taken [0,128) and [256,320),
        // size 128: offset becomes 128; then 256 >= 128+128, so the block goes at 128.
        std::sort(taken.begin(), taken.end());
        std::size_t offset = 0;
        for (const auto& [begin, end] : taken) {
            if (begin >= offset + records[b].size) break;
            offset = std::max(offset, end);
        }
        plan->blocks[b].offset = offset;
        plan->bytes = std::max(plan->bytes, offset + records[b].size);
        placed.push_back(b);
    }
    // Blocks sharing bytes never overlap in time; the later one records the earlier ones so replay
    // can check they are gone.
    for (std::size_t j : placed) {
        const Block& later = plan->blocks[j];
        for (std::size_t i : placed) {
            const Block& earlier = plan->blocks[i];
            if (i < j && earlier.offset < later.offset + later.size && later.offset < earlier.offset + earlier.size) {
                plan->blocks[j].conflicts.push_back(i);
            }
        }
    }
    return plan;
}

// Storage of results (blocks that outlive their run) the caller has dropped,
// by block: the next run of the signature writes into pages already mapped
// instead of having the kernel zero fresh ones.
class Spares {
public:
    explicit Spares(std::size_t blocks) : byBlock_(blocks) {}
    ~Spares() {
        for (const auto& list : byBlock_) {
            for (void* memory : list) std::free(memory);
        }
    }
    Spares(const Spares&) = delete;
    Spares& operator=(const Spares&) = delete;

    // Locked because dropped results may be released on any thread.
    void* take(std::size_t block) {
        std::lock_guard lock(mutex_);
        auto& list = byBlock_[block];
        if (list.empty()) return nullptr;
        void* memory = list.back();
        list.pop_back();
        return memory;
    }

    // Frees outside the lock once kSpareResults are already kept.
    void give(std::size_t block, void* memory) {
        {
            std::lock_guard lock(mutex_);
            auto& list = byBlock_[block];
            if (list.size() < kSpareResults) {
                list.push_back(memory);
                return;
            }
        }
        std::free(memory);
    }

private:
    std::mutex mutex_;
    std::vector<std::vector<void*>> byBlock_;
};

// One cached signature; `idle` and `spares` belong to its current plan.
struct Entry {
    std::string signature;
    std::shared_ptr<ArenaPlan> plan;  // null while the first run records
    std::vector<std::shared_ptr<Buffer>> idle;
    std::shared_ptr<Spares> spares;
};

// The innermost run on this thread; null means Tensor::make uses the heap.
thread_local ArenaRun* current = nullptr;

}  // namespace

// Entries in insertion order: the front is evicted first.
struct ArenaCache::State {
    std::mutex mutex;
    std::list<Entry> entries;
};

// Shared with the deleters of its tensors, so it can outlive the ArenaRun.
struct ArenaRun::Session {
    enum class Mode { heap, record, replay } mode = Mode::heap;
    std::string signature;
    // Counts allocations: in record mode the index into `records`, in replay the index into the
    // plan's blocks, and the clock for freedAt.
    std::atomic<std::size_t> next{0};
    std::mutex recordsMutex;  // a tensor may die on another thread
    // A deque, since Record holds an atomic that cannot be moved when a vector grows.
    std::deque<Record> records;
    std::shared_ptr<ArenaPlan> plan;
    std::shared_ptr<Buffer> buffer;
    std::shared_ptr<Spares> spares;
    // Once set, every later allocation of this run returns null (the heap).
    bool diverged = false;

    std::shared_ptr<void> record(std::size_t bytes, const std::shared_ptr<Session>& self) {
        void* memory = std::aligned_alloc(kAlignment, bytes);
        if (memory == nullptr) return nullptr;
        std::lock_guard lock(recordsMutex);
        // Taken under the lock so the index matches the record's position in the deque.
        const std::size_t index = next++;
        records.emplace_back().size = bytes;
        return std::shared_ptr<void>(memory, [self, index](void* pointer) {
            std::lock_guard lock(self->recordsMutex);
            // Stores how many allocations had been made when the tensor died.
            self->records[index].freedAt = self->next.load();
            std::free(pointer);
        });
    }

    std::shared_ptr<void> replay(std::size_t bytes) {
        if (diverged) return nullptr;
        const std::size_t index = next++;
        // More allocations than recorded, or a different size, means this prediction does not
        // follow the plan.
        if (index >= plan->blocks.size() || plan->blocks[index].size != bytes) return diverge();
        const Block& block = plan->blocks[index];
        // Unplaced blocks are results and are not served from the shared buffer.
        if (block.offset == kNever) return result(index, bytes);
        for (std::size_t earlier : block.conflicts) {
            // The bytes are still in use by an earlier tensor of this run.
            if (buffer->alive[earlier]) return diverge();
        }
        buffer->alive[index] = true;
        // The deleter holds the buffer, so its use count stays above one while any tensor lives in
        // it.
        return std::shared_ptr<void>(static_cast<unsigned char*>(buffer->memory) + block.offset,
                                     [held = buffer, index](void*) { held->alive[index] = false; });
    }

    // Results go back to the spares when the caller drops them; the pool may
    // be gone by then (signature evicted, plan destroyed).
    std::shared_ptr<void> result(std::size_t index, std::size_t bytes) {
        // Reuses a result dropped earlier for the same block, else a fresh aligned block.
        void* memory = spares->take(index);
        if (memory == nullptr) memory = std::aligned_alloc(kAlignment, bytes);
        if (memory == nullptr) return nullptr;
        return std::shared_ptr<void>(memory, [pool = std::weak_ptr<Spares>(spares), index](void* pointer) {
            if (const auto held = pool.lock()) {
                held->give(index, pointer);
            } else {
                std::free(pointer);
            }
        });
    }

    std::shared_ptr<void> diverge() {
        diverged = true;
        // Retires the plan for all runs: later runs use the heap, and the destructor drops its
        // idle buffers and spares.
        plan->retired = true;
        return nullptr;
    }

    bool holds(const void* data) const {
        // A run without a buffer (record or heap mode) or a zero-byte plan holds nothing.
        if (!buffer || plan->bytes == 0) return false;
        const auto* begin = static_cast<const unsigned char*>(buffer->memory);
        const auto* at = static_cast<const unsigned char*>(data);
        return at >= begin && at < begin + plan->bytes;
    }
};

ArenaCache::ArenaCache() : state_(std::make_unique<State>()) {}
ArenaCache::~ArenaCache() = default;

ArenaRun::ArenaRun(ArenaCache& cache, const std::string& signature)
    : cache_(cache), session_(std::make_shared<Session>()), previous_(current), exceptionsAtStart_(std::uncaught_exceptions()) {
    session_->signature = signature;
    ArenaCache::State& state = *cache_.state_;
    std::lock_guard lock(state.mutex);
    auto entry = std::find_if(state.entries.begin(), state.entries.end(), [&](const Entry& e) { return e.signature == signature; });
    if (entry == state.entries.end()) {
        // Runs still using an evicted entry keep its plan, buffer and spares alive through their
        // shared pointers.
        if (state.entries.size() >= kSignatures) state.entries.pop_front();
        state.entries.push_back({signature, nullptr, {}, nullptr});
        // A new entry has no plan, so a concurrent run of the same signature finds neither branch
        // true and uses the heap until this recording is installed.
        session_->mode = Session::Mode::record;
    } else if (entry->plan && !entry->plan->retired) {
        session_->mode = Session::Mode::replay;
        session_->plan = entry->plan;
        session_->spares = entry->spares;
        // A buffer is reused only when no tensor of an earlier run still lives in it.
        auto free = std::find_if(entry->idle.begin(), entry->idle.end(), [](const auto& b) { return b.use_count() == 1; });
        if (free != entry->idle.end()) {
            session_->buffer = *free;
            entry->idle.erase(free);
        } else {
            // Every idle buffer still backs live tensors, so a new one is allocated.
            session_->buffer = std::make_shared<Buffer>(*entry->plan);
        }
    }
    current = this;
}

ArenaRun::~ArenaRun() {
    current = previous_;
    // Planned before taking the cache's lock: planning is quadratic in the tensors.
    std::shared_ptr<ArenaPlan> recorded;
    // The recording is used only when no new exception is in flight, that is, the run completed.
    if (session_->mode == Session::Mode::record && std::uncaught_exceptions() == exceptionsAtStart_) {
        std::lock_guard recordsLock(session_->recordsMutex);
        recorded = planFrom(session_->records);
    }
    ArenaCache::State& state = *cache_.state_;
    std::lock_guard lock(state.mutex);
    auto entry = std::find_if(state.entries.begin(), state.entries.end(), [&](const Entry& e) { return e.signature == session_->signature; });
    // The signature was evicted meanwhile: nothing to give back.
    if (entry == state.entries.end()) return;
    // The entry may have been evicted and made again meanwhile: only a plan
    // still missing is installed, and buffers go back only to their own plan.
    if (session_->mode == Session::Mode::record) {
        // Another recording of the same signature installed its plan first.
        if (entry->plan) return;
        if (!recorded) {
            // A failed run saw only part of the prediction; the next one records again.
            state.entries.erase(entry);
            return;
        }
        entry->plan = std::move(recorded);
        // Spares are indexed by block, so they match this plan only.
        entry->spares = std::make_shared<Spares>(entry->plan->blocks.size());
        return;
    }
    // Heap runs return nothing; a buffer from an older plan is not mixed into a new one.
    if (session_->mode != Session::Mode::replay || entry->plan != session_->plan) return;
    // Buffers still referenced by live tensors stay allocated until those are dropped.
    if (session_->plan->retired) {
        entry->idle.clear();
        entry->spares.reset();
    } else if (entry->idle.size() < kIdleBuffers) {
        entry->idle.push_back(std::move(session_->buffer));
    }
}

// Only replay has a buffer, so in record mode values pass through unchanged.
Tensor ArenaRun::release(const Tensor& value) const {
    if (!value.defined() || !session_->holds(value.data())) return value;
    // Under the pause the copy neither comes from the arena nor advances the allocation count.
    ArenaPause pause;
    Tensor copy = Tensor::make(value.dtype(), value.shape());
    std::memcpy(copy.mutableData(), value.data(), value.byteCount());
    return copy;
}

ArenaPause::ArenaPause() : paused_(current) { current = nullptr; }
ArenaPause::~ArenaPause() { current = paused_; }

// Null means the plain heap: no active run, heap mode, allocation failure or divergence.
std::shared_ptr<void> arenaAllocate(std::size_t bytes) {
    if (current == nullptr) return nullptr;
    ArenaRun::Session& session = *current->session_;
    switch (session.mode) {
    // The session is passed as a shared pointer so the deleter can keep it alive.
    case ArenaRun::Session::Mode::record: return session.record(bytes, current->session_);
    case ArenaRun::Session::Mode::replay: return session.replay(bytes);
    case ArenaRun::Session::Mode::heap: break;
    }
    return nullptr;
}

}  // namespace platform::ml::mil
