/*
 * ProgressEmitter holds at most one ProgressStream at a time: `ensureSession` creates it and
 * queues 0.0, `report` pushes clamped values, and `finishSession` or `failSession` ends it and
 * drops the emitter's reference. Readers holding the shared_ptr can keep draining after that.
 * ProgressStream is a mutex-guarded queue with a condition variable, and `next` hands out every
 * buffered value before it reports the end or the error. The emitter takes its own lock before the
 * stream's, never the other way round.
 */
#include "engine/Shared/ProgressEmitter.hpp"

namespace tessaro {

std::optional<double> ProgressStream::next(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    // On a stop request the wait returns with the queue empty and the stream not ended, so
    // `error_` is still unset and nullopt results.
    changed_.wait(lock, stop, [this] { return !values_.empty() || ended_; });
    if (!values_.empty()) {
        const double value = values_.front();
        values_.pop_front();
        return value;
    }
    // The error surfaces only after every value sent before the failure has been read.
    if (error_) std::rethrow_exception(error_);
    return std::nullopt;
}

void ProgressStream::send(double value) {
    {
        std::lock_guard lock(mutex_);
        // Once the stream has ended, late values are discarded, so nothing can follow the final
        // 1.0.
        if (ended_) return;
        values_.push_back(value);
    }
    changed_.notify_all();
}

void ProgressStream::finish(std::exception_ptr error) {
    {
        std::lock_guard lock(mutex_);
        if (ended_) return;
        ended_ = true;
        error_ = std::move(error);
    }
    changed_.notify_all();
}

ProgressEmitter::~ProgressEmitter() {
    if (streamStorage_) streamStorage_->finish(nullptr);
}

std::shared_ptr<ProgressStream> ProgressEmitter::ensureSession() {
    std::lock_guard lock(mutex_);
    return startSession();
}

std::shared_ptr<ProgressStream> ProgressEmitter::startSession() {
    // A repeated call returns the same stream without queueing a second 0.0.
    if (streamStorage_) return streamStorage_;
    streamStorage_ = std::make_shared<ProgressStream>();
    isActive_ = true;
    streamStorage_->send(0.0);
    return streamStorage_;
}

// For example, -0.2 sends 0.0, 1.3 sends 1.0 and 0.4 is sent as is. Between sessions
// `streamStorage_` is null, so reports are dropped.
void ProgressEmitter::report(double progress) {
    std::lock_guard lock(mutex_);
    if (!isActive_ || !streamStorage_) return;
    // A NaN passes unchanged: neither comparison holds for it.
    const double value = progress <= 0.0 ? 0.0 : progress > 1.0 ? 1.0 : progress;
    streamStorage_->send(value);
}

void ProgressEmitter::finishSession() {
    std::lock_guard lock(mutex_);
    if (!isActive_) return;
    // The reader sees 1.0 and then nullopt from `next`.
    streamStorage_->send(1.0);
    streamStorage_->finish(nullptr);
    streamStorage_.reset();
    isActive_ = false;
}

void ProgressEmitter::failSession(std::exception_ptr error) {
    std::lock_guard lock(mutex_);
    // This runs even without an active session. A failed stream gets no closing 1.0, and its
    // reader sees the error after the buffered values.
    if (streamStorage_) streamStorage_->finish(std::move(error));
    streamStorage_.reset();
    isActive_ = false;
}

}  // namespace tessaro
