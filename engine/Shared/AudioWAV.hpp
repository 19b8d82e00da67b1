#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tessaro {

// The 16-bit mono PCM WAV encoder of the synthesisers.
struct AudioWAV {
    AudioWAV() = delete;

    // A 44-byte header and the samples as little-endian 16-bit integers.
    // With `normalize` the samples are first divided by their peak. Throws
    // std::invalid_argument for a rate that is not positive, finite and small
    // enough for twice it to fit in 32 bits, or for more samples than the
    // format's 32-bit sizes hold.
    static std::vector<std::uint8_t> data(std::span<const float> samples, double sampleRate, bool normalize);
};

}  // namespace tessaro
