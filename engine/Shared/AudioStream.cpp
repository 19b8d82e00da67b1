/*
 * Collects audio resampled to one rate into a fixed-capacity buffer and cuts it into chunks of
 * chunkSize_ samples that advance by skipSize_. Each chunk is tagged with the time of its first
 * sample. Every write path ends in writeContiguousSamples, which may realign to a stated time
 * (padding silence or rewinding) and then appends. When capacity would be exceeded, the oldest
 * samples are dropped, and bufferStartTime_ follows buffer_[0] through each shift. Chunks are
 * taken by takeChunk, either for a bound callback after each write or by polling
 * readChunkIfAvailable. One shared mutex guards the buffer, the indices and the callback.
 */
#include "engine/Shared/AudioStream.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace tessaro {
namespace {

double requireFinite(double value, const char* name) {
    if (!std::isfinite(value)) throw std::invalid_argument(std::string("AudioStream ") + name + " must be finite");
    return value;
}

double requireRate(double rate) {
    if (requireFinite(rate, "sampleRate") <= 0) throw std::invalid_argument("AudioStream sampleRate must be positive");
    return rate;
}

[[noreturn]] void throwOutOfRange() { throw std::invalid_argument("AudioStream sample position out of range"); }

// Seconds to samples: the nearest integer, halves away from zero; refused
// beyond what 64 bits hold.
std::int64_t nearest(double samples) {
    const double rounded = std::round(samples);
    // The bounds are -2^63 and 2^63; NaN fails both comparisons and is refused as well.
    if (!(rounded >= -9223372036854775808.0 && rounded < 9223372036854775808.0)) throwOutOfRange();
    return static_cast<std::int64_t>(rounded);
}

// Sums and differences of sample positions, refused where they would wrap.
std::int64_t checkedAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) throwOutOfRange();
    return sum;
}

std::int64_t checkedSubtract(std::int64_t a, std::int64_t b) {
    std::int64_t difference = 0;
    if (__builtin_sub_overflow(a, b, &difference)) throwOutOfRange();
    return difference;
}

}  // namespace

AudioStreamError::AudioStreamError(Case c)
    : case_(c), description_("The operation couldn’t be completed. (Tessaro.AudioStreamError error " +
                             std::to_string(static_cast<int>(c)) + ".)") {}

AudioStream::AudioStream(double chunkDuration, std::optional<double> chunkSkip, double streamStartTime,
                         AudioStreamChunkingStrategy chunkingStrategy, AudioStreamStartupStrategy startupStrategy,
                         double sampleRate, std::optional<double> bufferCapacitySeconds)
    : sampleRate_(requireRate(sampleRate)), chunkDuration_(requireFinite(chunkDuration, "chunkDuration")),
      chunkSkip_(requireFinite(chunkSkip.value_or(chunkDuration), "chunkSkip")),
      chunkSize_(nearest(chunkDuration_ * sampleRate_)), skipSize_(nearest(chunkSkip_ * sampleRate_)),
      chunkingStrategy_(chunkingStrategy), converter_(sampleRate_) {
    requireFinite(streamStartTime, "streamStartTime");
    if (chunkSize_ < 1) throw AudioStreamError(AudioStreamError::Case::invalidChunkDuration);
    if (skipSize_ < 1 || skipSize_ > chunkSize_) throw AudioStreamError(AudioStreamError::Case::invalidChunkSkip);
    const double capacitySeconds =
        requireFinite(bufferCapacitySeconds.value_or(chunkDuration_ + chunkSkip_), "bufferCapacitySeconds");
    const std::int64_t capacity = nearest(sampleRate_ * capacitySeconds);
    if (capacity < chunkSize_) throw AudioStreamError(AudioStreamError::Case::bufferTooSmall);
    buffer_.assign(static_cast<std::size_t>(capacity), 0.0f);

    switch (startupStrategy) {
        case AudioStreamStartupStrategy::startSilent:
            // The zero-filled buffer already counts as chunkSize_ - skipSize_ samples of silence,
            // so the first chunk arrives after one skip of audio. Its start time is set back by
            // the overlap: with 2 s and 0.5 s, that is 24000 zeros and 1.5 s earlier.
            writeIndex_ = chunkSize_ - skipSize_;
            temporaryChunkSize_ = chunkSize_;
            bufferStartTime_ = streamStartTime - (chunkDuration_ - chunkSkip_);
            break;
        case AudioStreamStartupStrategy::rampUpChunkSize:
            // The first chunk needs only skipSize_ samples. takeChunk then grows the size by one
            // skip per chunk until it reaches chunkSize_.
            temporaryChunkSize_ = skipSize_;
            bufferStartTime_ = streamStartTime;
            break;
        case AudioStreamStartupStrategy::waitForFullChunk:
            temporaryChunkSize_ = chunkSize_;
            bufferStartTime_ = streamStartTime;
            break;
    }
}

bool AudioStream::hasNewChunk() const {
    std::shared_lock lock(mutex_);
    return writeIndex_ >= temporaryChunkSize_;
}

void AudioStream::bind(Callback callback) {
    std::unique_lock lock(mutex_);
    callback_ = std::move(callback);
}

void AudioStream::bind(platform::runtime::ThreadPool& pool, Callback callback) {
    bind(Callback([&pool, callback = std::move(callback)](const std::vector<float>& chunk, double start) {
        pool.submit([callback, chunk, start] { callback(chunk, start); });
    }));
}

void AudioStream::unbind() {
    std::unique_lock lock(mutex_);
    callback_ = nullptr;
}

void AudioStream::write(const platform::audio::PcmBuffer& buffer, std::optional<double> atTime) {
    writeContiguousSamples(converter_.resampleBuffer(buffer), atTime);
}

void AudioStream::write(const platform::audio::SampleBuffer& sampleBuffer, std::optional<double> atTime) {
    writeContiguousSamples(converter_.resampleSampleBuffer(sampleBuffer), atTime);
}

void AudioStream::write(std::span<const float> samples, std::optional<double> atTime) {
    writeContiguousSamples(samples, atTime);
}

void AudioStream::writeContiguousSamples(std::span<const float> samples, std::optional<double> atTime) {
    // An empty write does nothing, not even realignment to atTime.
    if (samples.empty()) return;
    if (atTime) requireFinite(*atTime, "write time");
    const auto count = static_cast<std::int64_t>(samples.size());
    {
        std::unique_lock lock(mutex_);
        // Alignment and append happen under one exclusive lock, so no reader sees a realigned
        // buffer without its samples.
        if (atTime) alignTo(*atTime, count);
        append(samples.data(), count);
    }
    // The callback runs outside the lock so that it may read, bind or unbind.
    Callback callback;
    {
        std::shared_lock lock(mutex_);
        callback = callback_;
    }
    // Delivers every ready chunk. The callback is re-read after each delivery, so an unbind made
    // inside the callback stops further delivery. A chunk taken by another reader in between ends
    // the loop.
    while (callback && hasNewChunk()) {
        auto chunk = takeChunk();
        if (!chunk) return;
        callback(chunk->chunk, chunk->chunkStartTime);
        std::shared_lock lock(mutex_);
        callback = callback_;
    }
}

void AudioStream::alignTo(double time, std::int64_t count) {
    // The stated time is compared with where this block would end. At 16000 Hz, with a start time
    // of 1.0 s, writeIndex_ 4000 and 1600 new samples, the expected end is 21600. A time of 1.5 s
    // gives 24000, so 2400 zeros are inserted first.
    const std::int64_t startIndex = nearest(bufferStartTime_ * sampleRate_);
    const std::int64_t expectedEnd = checkedAdd(checkedAdd(startIndex, writeIndex_), count);
    const std::int64_t actualEnd = nearest(sampleRate_ * time);
    const std::int64_t gap = checkedSubtract(actualEnd, expectedEnd);
    if (gap > 0) {
        appendZeros(gap, count);
    } else if (gap < 0) {
        // When the block is stated to end earlier, the write position rewinds so the new samples
        // overwrite the overlap. Rewinding past the buffer start moves bufferStartTime_ earlier
        // instead.
        writeIndex_ += gap;
        if (writeIndex_ < 0) {
            bufferStartTime_ += static_cast<double>(writeIndex_) / sampleRate_;
            writeIndex_ = 0;
        }
    }
}

void AudioStream::append(const float* samples, std::int64_t count) {
    // useMostRecent shifts down to one current chunk when full. The other strategy shifts only as
    // much as needed to fit.
    const std::int64_t shiftTarget =
        chunkingStrategy_ == AudioStreamChunkingStrategy::useMostRecent ? temporaryChunkSize_ : capacity();
    const std::int64_t added = prepareToAppendAndReturnNumAdded(count, capacity(), shiftTarget);
    if (added < 1) return;
    // Takes the last `added` samples, so when the block does not fit, its newest samples are kept.
    std::memcpy(buffer_.data() + writeIndex_, samples + (count - added), static_cast<std::size_t>(added) * sizeof(float));
    writeIndex_ += added;
}

// The cap and shift target leave room for the block of `beforeAdding` samples that follows.
void AudioStream::appendZeros(std::int64_t count, std::int64_t beforeAdding) {
    const std::int64_t shiftTarget =
        chunkingStrategy_ == AudioStreamChunkingStrategy::useMostRecent ? temporaryChunkSize_ : capacity();
    // The cap and shift target are reduced by the following block's size, so the padding never
    // pushes that block out.
    const std::int64_t added =
        prepareToAppendAndReturnNumAdded(count, capacity() - beforeAdding, shiftTarget - beforeAdding);
    if (added < 1) return;
    std::fill_n(buffer_.begin() + writeIndex_, added, 0.0f);
    writeIndex_ += added;
}

std::int64_t AudioStream::prepareToAppendAndReturnNumAdded(std::int64_t count, std::int64_t cappingWriteIndexAt,
                                                           std::int64_t shiftWriteIndexTo) {
    // Overflowing the cap drops enough old samples for the block to end at the shift target. If
    // that drops more than is buffered, writeIndex_ goes negative and the front of the block is
    // discarded. For example, with capacity 40000, writeIndex_ 1000 and 50000 new samples, 11000
    // are forgotten, writeIndex_ becomes -10000, and 40000 samples are added at index 0.
    std::int64_t end = checkedAdd(writeIndex_, count);
    if (end > cappingWriteIndexAt) {
        forgetOldest(checkedSubtract(end, shiftWriteIndexTo));
        end = shiftWriteIndexTo;
    }
    // When the target leaves no room, nothing is copied.
    if (end < 1) {
        writeIndex_ = end;
        return 0;
    }
    if (writeIndex_ < 0) {
        const std::int64_t added = count + writeIndex_;
        writeIndex_ = 0;
        return added;
    }
    return count;
}

void AudioStream::forgetOldest(std::int64_t count) {
    // Samples are moved down only if some survive. Forgetting writeIndex_ or more leaves no
    // samples, and the index ends at zero or below.
    if (count < writeIndex_) {
        std::memmove(buffer_.data(), buffer_.data() + count,
                     static_cast<std::size_t>(writeIndex_ - count) * sizeof(float));
    }
    writeIndex_ -= count;
    bufferStartTime_ += static_cast<double>(count) / sampleRate_;
}

std::optional<AudioStream::Chunk> AudioStream::readChunkIfAvailable() {
    if (!hasNewChunk()) return std::nullopt;
    return takeChunk();
}

std::optional<AudioStream::Chunk> AudioStream::takeChunk() {
    std::unique_lock lock(mutex_);
    const std::int64_t size = temporaryChunkSize_;
    // Another reader may have taken it since the caller looked.
    if (writeIndex_ < size) return std::nullopt;
    Chunk chunk;
    // Fixed skip takes the oldest samples. After a full chunk it advances by exactly one skip;
    // ramp-up chunks drop nothing.
    if (chunkingStrategy_ == AudioStreamChunkingStrategy::useFixedSkip) {
        chunk = {std::vector<float>(buffer_.begin(), buffer_.begin() + size), bufferStartTime_};
        if (size == chunkSize_) forgetOldest(skipSize_);
    } else {
        // Most-recent takes the newest samples, then keeps only the overlap. With writeIndex_
        // 36000, chunk 32000 and skip 8000, the chunk starts at 4000, then 12000 samples are
        // forgotten, leaving 24000.
        const std::int64_t first = writeIndex_ - size;
        chunk = {std::vector<float>(buffer_.begin() + first, buffer_.begin() + writeIndex_),
                 bufferStartTime_ + static_cast<double>(first) / sampleRate_};
        if (size == chunkSize_) forgetOldest(writeIndex_ - (size - skipSize_));
    }
    // Ramp-up growth: 8000, 16000, 24000, then 32000, where it stays.
    if (size < chunkSize_) temporaryChunkSize_ = std::min(chunkSize_, size + skipSize_);
    return chunk;
}

}  // namespace tessaro
