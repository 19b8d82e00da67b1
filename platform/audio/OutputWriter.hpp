#pragma once

#include "platform/audio/OutputCallbacks.hpp"

#include <array>
#include <cstdint>
#include <vector>

namespace platform::audio {

class SampleRing;

// What an output does to the frames of one write: a pull-model source's two planar
// channels interleaved, channel 0 handed to the tap before the gain, then the gain.
// Set up before playing; writing never allocates, locks or waits.
class OutputWriter {
public:
    static constexpr std::uint32_t maximumFrames = 4096;

    // The source whose 2 planar channels are played.
    void setSource(RenderCallback render);
    bool hasSource() const { return static_cast<bool>(render_); }
    // Where channel 0 goes before the gain; none: no tap.
    void setTap(SampleRing* tap);

    // `frames` (at most maximumFrames) of the source, interleaved into `out`, tapped and
    // scaled by `gain`. A source that reports an error plays silence.
    void writeSource(float* out, std::uint32_t frames, float gain);
    // `frames` interleaved frames of `channels` already in `out`, tapped and scaled by `gain`.
    void writeFrames(float* out, std::uint32_t frames, std::uint32_t channels, float gain);

private:
    RenderCallback render_;
    std::vector<float> left_, right_, channel0_;
    std::array<float*, 2> planar_{};
    std::uint64_t sampleTime_ = 0;
    SampleRing* tap_ = nullptr;
};

}  // namespace platform::audio
