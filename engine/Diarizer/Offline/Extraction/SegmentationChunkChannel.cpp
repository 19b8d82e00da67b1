/*
 * A mutex-guarded deque with a condition variable. put appends and wakes one waiter, finish marks
 * the end once and keeps an optional error, and next blocks until a chunk or the end arrives.
 * Queued chunks are drained before the end is reported or the error is rethrown.
 */
#include "engine/Diarizer/Offline/Extraction/SegmentationChunkChannel.hpp"

#include "engine/Shared/Download/CancellationError.hpp"

namespace tessaro {

SegmentationChunkChannel::Put SegmentationChunkChannel::put(SegmentationChunk chunk) {
    {
        std::lock_guard lock(mutex_);
        if (ended_) return Put::refused;
        chunks_.push_back(std::move(chunk));
    }
    // The notify comes after the lock is released, so the woken consumer does not block straight
    // away on the mutex.
    ready_.notify_one();
    return Put::accepted;
}

void SegmentationChunkChannel::finish() { finish(nullptr); }

void SegmentationChunkChannel::finish(std::exception_ptr error) {
    {
        std::lock_guard lock(mutex_);
        // Only the first finish counts; a later call, and any error it carries, is ignored.
        if (ended_) return;
        ended_ = true;
        error_ = std::move(error);
    }
    ready_.notify_all();
}

std::optional<SegmentationChunk> SegmentationChunkChannel::next(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    // The stop_token overload of wait returns on a stop request. The check below then throws even
    // if a chunk is queued.
    ready_.wait(lock, stop, [this] { return !chunks_.empty() || ended_; });
    throwIfCancelled(stop);
    if (!chunks_.empty()) {
        SegmentationChunk chunk = std::move(chunks_.front());
        chunks_.pop_front();
        return chunk;
    }
    if (error_) std::rethrow_exception(error_);
    return std::nullopt;
}

}  // namespace tessaro
