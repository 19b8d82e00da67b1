#pragma once

#include "engine/Diarizer/Offline/Core/SegmentationChunk.hpp"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <stop_token>

namespace tessaro {

// The unbounded FIFO between the segmentation worker and the embedding
// worker. It ends normally or with an error; chunks put before the end are
// still delivered.
class SegmentationChunkChannel {
public:
    enum class Put { accepted, refused };

    // Refused once the channel has ended.
    Put put(SegmentationChunk chunk);
    void finish();
    void finish(std::exception_ptr error);

    // The next chunk, waiting for one; nothing once the channel has ended
    // normally and is empty. Rethrows the ending error once the queue is
    // empty; a stop while waiting (or before) is CancellationError.
    std::optional<SegmentationChunk> next(std::stop_token stop = {});

private:
    std::mutex mutex_;
    std::condition_variable_any ready_;
    std::deque<SegmentationChunk> chunks_;
    bool ended_ = false;
    std::exception_ptr error_;
};

}  // namespace tessaro
