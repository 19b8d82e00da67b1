#pragma once

#include "platform/audio/AudioFormat.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace platform::audio {

// A PCM buffer with a frame capacity and a frame length. Samples are held as
// separate float channels whatever the nominal sample type, so converters can
// read any buffer; floatChannelData() only exposes them for 32-bit float formats.
class PcmBuffer {
public:
    // nullptr when the format is invalid or the memory cannot be had.
    static std::unique_ptr<PcmBuffer> create(const AudioFormat& format, std::uint32_t frameCapacity);

    const AudioFormat& format() const { return format_; }
    std::uint32_t frameCapacity() const { return capacity_; }
    std::uint32_t frameLength() const { return length_; }
    // Throws std::out_of_range beyond the capacity.
    void setFrameLength(std::uint32_t frames);

    float* samples(std::uint32_t channel) { return data_.data() + std::size_t{channel} * capacity_; }
    const float* samples(std::uint32_t channel) const { return data_.data() + std::size_t{channel} * capacity_; }

    bool hasFloatChannelData() const;
    // nullptr unless hasFloatChannelData().
    float* floatChannelData(std::uint32_t channel);
    const float* floatChannelData(std::uint32_t channel) const;

    // Channel 0's frames as float, taking over the storage of a mono buffer
    // instead of copying it; empty without float channel data. The buffer is
    // left with no frames and no capacity.
    std::vector<float> takeChannel0();

private:
    PcmBuffer(const AudioFormat& format, std::uint32_t frameCapacity);

    AudioFormat format_;
    std::uint32_t capacity_;
    std::uint32_t length_ = 0;
    std::vector<float> data_;
};

}  // namespace platform::audio
