/*
 * Implements a first-come, first-served gate. acquire takes a free gate at once, or else queues a
 * stack Waiter and sleeps until release grants it or the token fires. release hands ownership
 * straight to the oldest waiter without clearing busy_, so a newcomer cannot slip in between.
 */
#include "engine/Enhancement/LocalVQE/OperationGate.hpp"

#include "engine/Shared/Download/CancellationError.hpp"

namespace tessaro {

void OperationGate::acquire(std::stop_token stop) {
    // Declared before the lock: it must not be destroyed while the lock is held.
    std::stop_callback wake(stop, [this] {
        std::lock_guard lock(mutex_);
        changed_.notify_all();
    });
    std::unique_lock lock(mutex_);
    if (stop.stop_requested()) throw CancellationError();
    if (!busy_) {
        busy_ = true;
        return;
    }
    Waiter self;
    waiters_.push_back(&self);
    changed_.wait(lock, [&] { return self.granted || stop.stop_requested(); });
    // granted is tested first: a waiter granted just as its token fired already owns the gate, so
    // it returns and its holder will release it.
    if (self.granted) return;
    waiters_.remove(&self);
    throw CancellationError();
}

void OperationGate::release() {
    std::lock_guard lock(mutex_);
    if (waiters_.empty()) {
        busy_ = false;
        return;
    }
    waiters_.front()->granted = true;
    waiters_.pop_front();
    changed_.notify_all();
}

std::size_t OperationGate::waiting() {
    std::lock_guard lock(mutex_);
    return waiters_.size();
}

}  // namespace tessaro
