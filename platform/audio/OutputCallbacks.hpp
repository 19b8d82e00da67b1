#pragma once

#include <cstdint>
#include <functional>

namespace platform::audio {

// The planar output buffers of one render call; either list may be short.
struct OutputBuffers {
    float* const* channels = nullptr;
    std::uint32_t count = 0;
};

// A pull-model source, called on the real-time thread to fill `frames` frames of
// every buffer. It must not allocate, lock, log or block. Returns 0, or an error
// status (the output then plays silence for that call).
using RenderCallback =
    std::function<int(bool& isSilence, double sampleTime, std::uint32_t frames, const OutputBuffers& buffers)>;

}  // namespace platform::audio

namespace platform::audio {

// Called on an output's tap thread with one buffer of channel 0 (null when the
// buffer holds no float data).
using TapCallback = std::function<void(const float* samples, std::uint32_t frames)>;

}  // namespace platform::audio
