#pragma once

#include "platform/audio/AudioFormat.hpp"
#include "platform/audio/PcmBuffer.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace platform::audio {

// A block of encoded PCM as a media pipeline hands it over: a format
// description (possibly missing), a frame count and the raw bytes.
struct SampleBuffer {
    static constexpr int copyFailedStatus = -12731;

    std::optional<AudioFormat> format;
    std::int64_t sampleCount = 0;
    // Interleaved frames, or channel after channel when the format is not interleaved.
    std::vector<std::byte> data;

    // Decodes `frames` frames from offset 0 into `into`, whose format must
    // match. 0 on success, copyFailedStatus when the bytes or formats do not fit.
    int copyPcmData(PcmBuffer& into, std::int64_t frames) const;
};

}  // namespace platform::audio
