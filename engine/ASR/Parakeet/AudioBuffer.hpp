#pragma once

#include "engine/Shared/AppLogger.hpp"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

namespace tessaro {

class AudioBufferError : public std::runtime_error {
public:
    enum class Kind { overflow };

    AudioBufferError(std::int64_t requested, std::int64_t freeSpace);

    Kind kind() const { return Kind::overflow; }
    std::int64_t requested() const { return requested_; }
    std::int64_t freeSpace() const { return freeSpace_; }

private:
    std::int64_t requested_;
    std::int64_t freeSpace_;
};

// A bounded ring of samples, appended to and read in chunks. Reading a chunk
// consumes it; appending more than the free space fails without storing any.
class AudioBuffer {
public:
    explicit AudioBuffer(std::int64_t capacity);

    // Throws AudioBufferError when the samples do not fit.
    void append(const std::vector<float>& samples);
    // Exactly `size` samples, or nothing while fewer are buffered.
    std::optional<std::vector<float>> getChunk(std::int64_t size);
    // As getChunk; with allowPartial, whatever is buffered (if anything) when
    // fewer than requested are.
    std::optional<std::vector<float>> getChunkWithPartial(std::int64_t requestedSize, bool allowPartial);
    // Every buffered sample, oldest first, without consuming.
    std::vector<float> peekAvailable();
    std::int64_t availableSamples();
    void clear();
    // The filled share of the capacity, 0...1.
    float utilization();

private:
    struct ChunkInfo {
        std::int64_t startSample;  // counted from the first sample ever appended
        std::int64_t endSample;
        std::chrono::system_clock::time_point timestamp;
    };

    std::vector<float> read(std::int64_t size, bool consume);

    std::mutex mutex_;
    AppLogger logger_;
    std::vector<float> buffer_;
    std::int64_t capacity_;
    std::int64_t writePosition_ = 0;
    std::int64_t readPosition_ = 0;
    std::int64_t count_ = 0;
    std::int64_t consumedSamples_ = 0;
    std::vector<ChunkInfo> processedChunks_;
};

}  // namespace tessaro
