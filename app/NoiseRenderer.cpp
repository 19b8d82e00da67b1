#include "app/NoiseRenderer.hpp"

#include <limits>
#include <memory>
#include <random>

namespace quenly {
namespace {

std::uint64_t randomSeed() {
    std::random_device source;
    std::uniform_int_distribution<std::uint64_t> seeds(1, std::numeric_limits<std::uint64_t>::max());
    return seeds(source);
}

}  // namespace

NoiseRenderer::NoiseRenderer(NoiseColor color) : left(color, randomSeed()), right(color, randomSeed()) {}

int NoiseRenderer::render(std::uint32_t frames, const platform::audio::OutputBuffers& buffers) {
    float* leftOut = buffers.count > 0 ? buffers.channels[0] : nullptr;
    float* rightOut = buffers.count > 1 ? buffers.channels[1] : nullptr;
    // Local copies stay in registers: the output buffers could alias the members.
    NoiseGenerator l = left;
    NoiseGenerator r = right;
    for (std::uint32_t i = 0; i < frames; ++i) {
        if (leftOut != nullptr) leftOut[i] = l.next();
        if (rightOut != nullptr) rightOut[i] = r.next();
    }
    left = l;
    right = r;
    return 0;
}

platform::audio::RenderCallback makeRenderBlock(NoiseColor color) {
    auto renderer = std::make_shared<NoiseRenderer>(color);
    return [renderer](bool&, double, std::uint32_t frames, const platform::audio::OutputBuffers& buffers) {
        return renderer->render(frames, buffers);
    };
}

}  // namespace quenly
