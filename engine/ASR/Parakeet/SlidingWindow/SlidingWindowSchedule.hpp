#pragma once

#include "engine/ASR/Parakeet/SlidingWindow/SlidingWindowAsrConfig.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tessaro {

// Where the sliding-window recogniser's windows lie in the samples received
// since the start: each window is left context, a centre whose tokens are new
// and right context; once the input ends, the rest is flushed in windows
// without right context. Keeps only the samples later windows still need.
// Positions count samples from the first one appended after construction or
// the last reset.
class SlidingWindowSchedule {
public:
    struct Window {
        std::int64_t start = 0;       // the left context's first sample
        std::int64_t centreStart = 0;
        std::int64_t centreEnd = 0;
        std::int64_t end = 0;         // past the right context
        bool isLast = false;
        bool operator==(const Window&) const = default;
    };

    // `validate`'s field errors for a configuration whose windows cannot be scheduled.
    explicit SlidingWindowSchedule(const SlidingWindowAsrConfig& config);
    // Sample counts: chunk at least 1, contexts at least 0.
    SlidingWindowSchedule(std::int64_t chunkSamples, std::int64_t leftSamples, std::int64_t rightSamples);

    void append(std::span<const float> samples);
    // The next window with its right context once it is all buffered.
    std::optional<Window> nextWindow() const;
    // The next window of the flush after the input ended; none once done.
    std::optional<Window> nextFlushWindow() const;
    // A copy of the window's buffered samples.
    std::vector<float> samples(const Window& window) const;
    // The next centre starts one centre later; history no later window
    // needs is dropped.
    void advance(const Window& window);
    void reset();

    // Samples received since the start.
    std::int64_t end() const { return bufferStart_ + static_cast<std::int64_t>(buffer_.size()); }
    std::int64_t bufferStart() const { return bufferStart_; }

private:
    std::optional<Window> buffered(Window window) const;

    std::int64_t chunk_;
    std::int64_t left_;
    std::int64_t right_;
    std::vector<float> buffer_;
    std::int64_t bufferStart_ = 0;
    std::int64_t nextCentreStart_ = 0;
};

}  // namespace tessaro
