#pragma once

#include "engine/Shared/AudioConverter.hpp"
#include "platform/audio/PcmBuffer.hpp"
#include "platform/audio/SampleBuffer.hpp"
#include "platform/runtime/ThreadPool.hpp"

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <vector>

namespace tessaro {

enum class AudioStreamChunkingStrategy { useFixedSkip, useMostRecent };
enum class AudioStreamStartupStrategy { startSilent, rampUpChunkSize, waitForFullChunk };

class AudioStreamError : public std::exception {
public:
    enum class Case { bufferTooSmall, invalidChunkSkip, invalidChunkDuration };

    explicit AudioStreamError(Case c);
    Case errorCase() const { return case_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    Case case_;
    std::string description_;
};

// Takes live audio in pieces of any length and format, keeps it as mono float
// at its own rate in a fixed-capacity buffer, and hands it out as chunks of a
// fixed duration whose starts are a fixed hop apart, each with the stream
// time of its first sample. Chunks are pulled with readChunkIfAvailable or
// pushed to a bound callback while the producer writes. Any thread may write
// and read.
class AudioStream {
public:
    // May throw; a failure ends the write that delivered the chunk.
    using Callback = std::function<void(const std::vector<float>& chunk, double chunkStartTime)>;

    struct Chunk {
        std::vector<float> chunk;
        double chunkStartTime;
    };

    // Fails with AudioStreamError; throws std::invalid_argument for values
    // with no whole number of samples (non-finite, a rate that is not
    // positive, or products beyond 64 bits).
    explicit AudioStream(double chunkDuration, std::optional<double> chunkSkip = std::nullopt,
                         double streamStartTime = 0.0,
                         AudioStreamChunkingStrategy chunkingStrategy = AudioStreamChunkingStrategy::useFixedSkip,
                         AudioStreamStartupStrategy startupStrategy = AudioStreamStartupStrategy::startSilent,
                         double sampleRate = 16000.0, std::optional<double> bufferCapacitySeconds = std::nullopt);

    double sampleRate() const { return sampleRate_; }
    double chunkDuration() const { return chunkDuration_; }
    double chunkSkip() const { return chunkSkip_; }
    std::int64_t chunkSize() const { return chunkSize_; }
    std::int64_t skipSize() const { return skipSize_; }
    AudioStreamChunkingStrategy chunkingStrategy() const { return chunkingStrategy_; }
    double chunkOverlap() const { return chunkDuration_ - chunkSkip_; }
    std::int64_t overlapSize() const { return chunkSize_ - skipSize_; }
    bool hasNewChunk() const;

    void bind(Callback callback);
    // Each chunk is first copied into the caller's container type.
    template <typename Container, typename Function>
    void bind(Function function) {
        bind(Callback([function = std::move(function)](const std::vector<float>& chunk, double start) {
            function(Container(chunk.begin(), chunk.end()), start);
        }));
    }
    // Each chunk goes to `pool` as a job of its own; the write does not wait
    // for it and a job's failure reaches nobody. The pool must outlive the binding.
    void bind(platform::runtime::ThreadPool& pool, Callback callback);
    template <typename Container, typename Function>
    void bind(platform::runtime::ThreadPool& pool, Function function) {
        bind(Callback([&pool, function = std::move(function)](const std::vector<float>& chunk, double start) {
            pool.submit([function, copy = Container(chunk.begin(), chunk.end()), start]() mutable {
                function(std::move(copy), start);
            });
        }));
    }
    void unbind();

    // `atTime` is the stream time at which the block ends. Throws the
    // converter's errors (nothing stored) or the callback's error (after the
    // chunk it got was consumed), and std::invalid_argument for a
    // non-finite time.
    void write(const platform::audio::PcmBuffer& buffer, std::optional<double> atTime = std::nullopt);
    void write(const platform::audio::SampleBuffer& sampleBuffer, std::optional<double> atTime = std::nullopt);
    // Samples already mono at the stream's rate.
    void write(std::span<const float> samples, std::optional<double> atTime = std::nullopt);

    std::optional<Chunk> readChunkIfAvailable();
    template <typename Container, typename Function>
    auto withChunkIfAvailable(Function function)
        -> std::optional<decltype(function(std::declval<Container>(), 0.0))> {
        auto chunk = readChunkIfAvailable();
        if (!chunk) return std::nullopt;
        return function(Container(chunk->chunk.begin(), chunk->chunk.end()), chunk->chunkStartTime);
    }

private:
    void writeContiguousSamples(std::span<const float> samples, std::optional<double> atTime);
    void alignTo(double time, std::int64_t count);
    void append(const float* samples, std::int64_t count);
    void appendZeros(std::int64_t count, std::int64_t beforeAdding);
    std::int64_t prepareToAppendAndReturnNumAdded(std::int64_t count, std::int64_t cappingWriteIndexAt,
                                                  std::int64_t shiftWriteIndexTo);
    void forgetOldest(std::int64_t count);
    std::optional<Chunk> takeChunk();
    std::int64_t capacity() const { return static_cast<std::int64_t>(buffer_.size()); }

    const double sampleRate_;
    const double chunkDuration_;
    const double chunkSkip_;
    const std::int64_t chunkSize_;
    const std::int64_t skipSize_;
    const AudioStreamChunkingStrategy chunkingStrategy_;

    mutable std::shared_mutex mutex_;
    std::int64_t writeIndex_ = 0;
    Callback callback_;
    std::int64_t temporaryChunkSize_ = 0;
    double bufferStartTime_ = 0.0;
    std::vector<float> buffer_;
    AudioConverter converter_;
};

}  // namespace tessaro
