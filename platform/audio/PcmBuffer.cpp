/*
 * Backs a PCM buffer with one float vector that holds each channel in its own block of capacity_
 * frames, with channel c starting at c × capacity_. create checks the format and turns allocation
 * failures into nullptr. setFrameLength keeps the length within the capacity, and takeChannel0
 * hands out channel 0 and leaves the buffer empty.
 */
#include "platform/audio/PcmBuffer.hpp"

#include <new>
#include <stdexcept>

namespace platform::audio {

PcmBuffer::PcmBuffer(const AudioFormat& format, std::uint32_t frameCapacity)
    : format_(format), capacity_(frameCapacity), data_(std::size_t{frameCapacity} * format.channelCount, 0.0f) {}

std::unique_ptr<PcmBuffer> PcmBuffer::create(const AudioFormat& format, std::uint32_t frameCapacity) {
    if (!format.isValid()) return nullptr;
    try {
        // The constructor is private, so std::make_unique cannot reach it.
        return std::unique_ptr<PcmBuffer>(new PcmBuffer(format, frameCapacity));
    } catch (const std::bad_alloc&) {
        return nullptr;
    } catch (const std::length_error&) {
        return nullptr;
    }
}

void PcmBuffer::setFrameLength(std::uint32_t frames) {
    if (frames > capacity_) throw std::out_of_range("PCM buffer frame length exceeds its capacity");
    length_ = frames;
}

bool PcmBuffer::hasFloatChannelData() const {
    return format_.commonFormat == SampleType::float32 && (!format_.interleaved || format_.channelCount == 1);
}

float* PcmBuffer::floatChannelData(std::uint32_t channel) {
    return hasFloatChannelData() && channel < format_.channelCount ? samples(channel) : nullptr;
}

const float* PcmBuffer::floatChannelData(std::uint32_t channel) const {
    return hasFloatChannelData() && channel < format_.channelCount ? samples(channel) : nullptr;
}

std::vector<float> PcmBuffer::takeChannel0() {
    std::vector<float> out;
    if (hasFloatChannelData()) {
        if (format_.channelCount == 1) {
            // With one channel, the whole vector is channel 0, so its storage is moved and cut
            // down to the frame length. Otherwise, the first length_ samples, which are channel
            // 0's block, are copied.
            out = std::move(data_);
            out.resize(length_);
        } else {
            out.assign(data_.begin(), data_.begin() + length_);
        }
    }
    data_.clear();
    capacity_ = 0;
    length_ = 0;
    return out;
}

}  // namespace platform::audio
