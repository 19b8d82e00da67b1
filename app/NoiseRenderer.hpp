#pragma once

#include "app/NoiseGenerator.hpp"
#include "platform/audio/OutputCallbacks.hpp"

namespace quenly {

// The two channels of live noise that one render callback owns, seeded apart so
// that they are uncorrelated. Its colour never changes.
class NoiseRenderer {
public:
    // Each channel gets its own random seed in 1 ... 2^64 - 1.
    explicit NoiseRenderer(NoiseColor color);
    NoiseRenderer(NoiseGenerator left, NoiseGenerator right) : left(left), right(right) {}

    // Fills buffer 0 from `left` and buffer 1 from `right`, where present; a
    // generator advances only when its channel is written. Always 0.
    int render(std::uint32_t frames, const platform::audio::OutputBuffers& buffers);

    NoiseGenerator left;
    NoiseGenerator right;
};

// A render callback that owns a new renderer of the colour, for a 2-channel
// planar 32-bit float source.
platform::audio::RenderCallback makeRenderBlock(NoiseColor color);

}  // namespace quenly
