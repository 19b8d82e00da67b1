/*
 * Implements a reference-counted handle in which every non-empty handle points at one heap
 * Storage. Copies raise its atomic holder count, and release lowers it, deleting the Storage at
 * zero. Moves hand the pointer over without touching the count. refill writes in place only when
 * the count shows a sole holder.
 */
#include "engine/Diarizer/Core/DiarizerPredictions.hpp"

#include <utility>

namespace tessaro {

// New storage starts with one holder, this handle.
DiarizerPredictions::DiarizerPredictions(std::vector<float> values) : storage_(new Storage) {
    storage_->values = std::move(values);
}

DiarizerPredictions::DiarizerPredictions(std::initializer_list<float> values)
    : DiarizerPredictions(std::vector<float>(values)) {}

// A relaxed increment suffices because the handle being copied already keeps the storage alive.
DiarizerPredictions::DiarizerPredictions(const DiarizerPredictions& other) noexcept : storage_(other.storage_) {
    if (storage_) storage_->holders.fetch_add(1, std::memory_order_relaxed);
}

DiarizerPredictions::DiarizerPredictions(DiarizerPredictions&& other) noexcept
    : storage_(std::exchange(other.storage_, nullptr)) {}

DiarizerPredictions& DiarizerPredictions::operator=(const DiarizerPredictions& other) noexcept {
    // Copy-and-swap: the old storage ends up in copy and is released by its destructor.
    // Self-assignment works because the copy raises the count first.
    DiarizerPredictions copy(other);
    std::swap(storage_, copy.storage_);
    return *this;
}

DiarizerPredictions& DiarizerPredictions::operator=(DiarizerPredictions&& other) noexcept {
    if (this != &other) {
        release();
        storage_ = std::exchange(other.storage_, nullptr);
    }
    return *this;
}

DiarizerPredictions::~DiarizerPredictions() { release(); }

void DiarizerPredictions::release() noexcept {
    // The last holder's release also orders every other holder's reads before the delete.
    if (storage_ && storage_->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete storage_;
    storage_ = nullptr;
}

const std::vector<float>& DiarizerPredictions::values() const {
    // A default or moved-from handle reads as an empty list.
    static const std::vector<float> none;
    return storage_ ? storage_->values : none;
}

bool DiarizerPredictions::isShared() const {
    // Acquire pairs with the other holders' release, so their reads are over before a refill writes.
    return storage_ && storage_->holders.load(std::memory_order_acquire) > 1;
}

std::vector<float>& DiarizerPredictions::refill() {
    // A shared or empty handle gets fresh storage through move assignment, which drops its hold on
    // the old values. Only a sole holder clears in place and keeps its capacity.
    if (!storage_ || isShared()) *this = DiarizerPredictions(std::vector<float>());
    storage_->values.clear();
    return storage_->values;
}

}  // namespace tessaro
