/*
 * Keeps a fixed-capacity ring of samples guarded by one mutex. append writes at writePosition_,
 * consuming reads advance readPosition_, and count_ tracks how many unread samples lie between
 * them. Each consuming read also records the absolute sample range it took, keeping only the
 * latest 64 ranges. clear resets both positions, the count and the absolute sample counter.
 */
#include "engine/ASR/Parakeet/AudioBuffer.hpp"

#include <algorithm>
#include <string>

namespace tessaro {
namespace {

// Only the recent chunks are kept, so a long-running stream stays bounded.
constexpr std::size_t maxRecordedChunks = 64;

}  // namespace

AudioBufferError::AudioBufferError(std::int64_t requested, std::int64_t freeSpace)
    : std::runtime_error("Audio buffer overflow: " + std::to_string(requested) + " samples do not fit in " +
                         std::to_string(freeSpace) + " free"),
      requested_(requested),
      freeSpace_(freeSpace) {}

// A negative capacity is treated as zero, which leaves a buffer that accepts only empty appends.
AudioBuffer::AudioBuffer(std::int64_t capacity)
    : logger_("AudioBuffer"),
      buffer_(static_cast<std::size_t>(std::max<std::int64_t>(0, capacity)), 0.0f),
      capacity_(std::max<std::int64_t>(0, capacity)) {}

void AudioBuffer::append(const std::vector<float>& samples) {
    std::lock_guard lock(mutex_);
    const auto size = static_cast<std::int64_t>(samples.size());
    // The free-space check runs before any write, so an oversized append leaves the buffer
    // unchanged. For example, a 1000-sample buffer holding 900 refuses 200 samples because only
    // 100 are free.
    if (size > capacity_ - count_) {
        logger_.warning("Audio buffer overflow: " + std::to_string(size) + " samples, " +
                       std::to_string(capacity_ - count_) + " free");
        throw AudioBufferError(size, capacity_ - count_);
    }
    for (float sample : samples) {
        buffer_[static_cast<std::size_t>(writePosition_)] = sample;
        // Wraps to the start after the last slot; the check above keeps it from overwriting unread
        // samples.
        writePosition_ = (writePosition_ + 1) % capacity_;
    }
    count_ += size;
}

std::optional<std::vector<float>> AudioBuffer::getChunk(std::int64_t size) {
    return getChunkWithPartial(size, false);
}

std::optional<std::vector<float>> AudioBuffer::getChunkWithPartial(std::int64_t requestedSize, bool allowPartial) {
    std::lock_guard lock(mutex_);
    if (requestedSize <= 0 || count_ == 0) return std::nullopt;
    if (count_ < requestedSize && !allowPartial) return std::nullopt;
    // With 100 samples buffered, a request for 160 returns nothing, or all 100 samples when
    // allowPartial is set.
    return read(std::min(requestedSize, count_), true);
}

std::vector<float> AudioBuffer::peekAvailable() {
    std::lock_guard lock(mutex_);
    return read(count_, false);
}

std::int64_t AudioBuffer::availableSamples() {
    std::lock_guard lock(mutex_);
    return count_;
}

void AudioBuffer::clear() {
    std::lock_guard lock(mutex_);
    writePosition_ = 0;
    readPosition_ = 0;
    count_ = 0;
    consumedSamples_ = 0;
    processedChunks_.clear();
}

float AudioBuffer::utilization() {
    std::lock_guard lock(mutex_);
    return capacity_ == 0 ? 0.0f : static_cast<float>(count_) / static_cast<float>(capacity_);
}

std::vector<float> AudioBuffer::read(std::int64_t size, bool consume) {
    std::vector<float> out;
    out.reserve(static_cast<std::size_t>(size));
    for (std::int64_t i = 0; i < size; ++i) {
        // Reads wrap modulo capacity; every caller keeps size within count_.
        out.push_back(buffer_[static_cast<std::size_t>((readPosition_ + i) % capacity_)]);
    }
    if (consume) {
        readPosition_ = (readPosition_ + size) % capacity_;
        count_ -= size;
        // Ranges count consumed samples since construction or the last clear, so two 160-sample
        // chunks record [0,160) and [160,320).
        processedChunks_.push_back({consumedSamples_, consumedSamples_ + size, std::chrono::system_clock::now()});
        // Each push adds only one entry, so dropping the oldest keeps the record at 64 at most.
        if (processedChunks_.size() > maxRecordedChunks) processedChunks_.erase(processedChunks_.begin());
        consumedSamples_ += size;
    }
    return out;
}

}  // namespace tessaro
