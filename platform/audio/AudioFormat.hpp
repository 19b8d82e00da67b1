#pragma once

#include <cstdint>
#include <string>

namespace platform::audio {

enum class SampleType { float32, float64, int16, int32 };

// What a PCM buffer holds: rate, channel count, sample type and layout.
struct AudioFormat {
    double sampleRate = 0;
    std::uint32_t channelCount = 0;
    SampleType commonFormat = SampleType::float32;
    bool interleaved = false;

    // Planar 32-bit float, the layout every engine conversion produces.
    static AudioFormat standard(double sampleRate, std::uint32_t channelCount = 1);

    // A positive finite rate and at least one channel.
    bool isValid() const;
    std::size_t bytesPerSample() const;
    // "2 ch, 44100 Hz, Float32, deinterleaved"
    std::string description() const;

    bool operator==(const AudioFormat&) const = default;
};

}  // namespace platform::audio
