/*
 * Computes where sliding windows lie in a growing audio buffer. append extends buffer_. nextWindow
 * or nextFlushWindow proposes a window at nextCentreStart_, and buffered accepts it only if its
 * end is held. samples copies the window out, and advance moves the centre on and trims the front
 * of the buffer, recording how many samples were trimmed in bufferStart_. A caller must advance
 * past each window it decodes, or the same window is proposed again.
 */
#include "engine/ASR/Parakeet/SlidingWindow/SlidingWindowSchedule.hpp"

#include <algorithm>
#include <stdexcept>

namespace tessaro {

SlidingWindowSchedule::SlidingWindowSchedule(const SlidingWindowAsrConfig& config)
    : SlidingWindowSchedule(config.chunkSamples(), config.leftContextSamples(), config.rightContextSamples()) {}

SlidingWindowSchedule::SlidingWindowSchedule(std::int64_t chunkSamples, std::int64_t leftSamples,
                                             std::int64_t rightSamples)
    : chunk_(chunkSamples), left_(leftSamples), right_(rightSamples) {
    // A zero chunk would never advance the centre, so it is rejected along with negative contexts.
    if (chunk_ < 1 || left_ < 0 || right_ < 0) throw std::invalid_argument("Windows need a chunk and no negative context");
}

void SlidingWindowSchedule::append(std::span<const float> samples) {
    buffer_.insert(buffer_.end(), samples.begin(), samples.end());
}

std::optional<SlidingWindowSchedule::Window> SlidingWindowSchedule::buffered(Window window) const {
    // A start already trimmed away is clamped to the buffer. Example: bufferStart_ 1000, start
    // 500, end 3000, 2500 held gives first 0 and last 2000, so the window is accepted.
    const std::int64_t first = std::max<std::int64_t>(0, window.start - bufferStart_);
    const std::int64_t last = window.end - bufferStart_;
    if (last > static_cast<std::int64_t>(buffer_.size()) || first >= last) return std::nullopt;
    return window;
}

std::optional<SlidingWindowSchedule::Window> SlidingWindowSchedule::nextWindow() const {
    const std::int64_t centre = nextCentreStart_;
    // Waits for the full right context. Example: chunk 16000, right 4000, centre 0 needs end() of
    // at least 20000.
    if (end() < centre + chunk_ + right_) return std::nullopt;
    return buffered({std::max<std::int64_t>(0, centre - left_), centre, centre + chunk_, centre + chunk_ + right_, false});
}

std::optional<SlidingWindowSchedule::Window> SlidingWindowSchedule::nextFlushWindow() const {
    const std::int64_t centre = nextCentreStart_;
    const std::int64_t total = end();
    if (centre >= total) return std::nullopt;
    // Example: total 25000, centre 16000, chunk 16000 gives centreEnd 25000, so this window is the
    // last.
    const std::int64_t centreEnd = centre + std::min(total - centre, chunk_);
    std::int64_t start = std::max<std::int64_t>(0, centre - left_);
    const bool isLast = centreEnd >= total;
    // The last window reaches back to span up to a chunk and its left context.
    if (isLast) start = std::min(start, std::max<std::int64_t>(0, centreEnd - chunk_ - left_));
    return buffered({start, centre, centreEnd, centreEnd, isLast});
}

std::vector<float> SlidingWindowSchedule::samples(const Window& window) const {
    const auto first = static_cast<std::size_t>(std::max<std::int64_t>(0, window.start - bufferStart_));
    // Clamped so that a window reaching past the buffer yields only the samples held.
    const auto last = static_cast<std::size_t>(std::clamp<std::int64_t>(window.end - bufferStart_, 0,
                                                                        static_cast<std::int64_t>(buffer_.size())));
    return first < last ? std::vector<float>(buffer_.begin() + static_cast<std::ptrdiff_t>(first),
                                             buffer_.begin() + static_cast<std::ptrdiff_t>(last))
                        : std::vector<float>();
}

void SlidingWindowSchedule::advance(const Window& window) {
    // Moves on by the centre's length: chunk_ for a normal window, and possibly less for the final
    // flush window.
    nextCentreStart_ += window.centreEnd - window.centreStart;
    // One chunk more history than the next window's left context needs: the last flushed window reaches back.
    const std::int64_t keepFrom = std::max<std::int64_t>(0, nextCentreStart_ - left_ - chunk_);
    const std::int64_t drop = keepFrom - bufferStart_;
    // A drop larger than what is held is skipped, so bufferStart_ never runs past end().
    if (drop > 0 && drop <= static_cast<std::int64_t>(buffer_.size())) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(drop));
        bufferStart_ += drop;
    }
}

void SlidingWindowSchedule::reset() {
    buffer_.clear();
    bufferStart_ = 0;
    nextCentreStart_ = 0;
}

}  // namespace tessaro
