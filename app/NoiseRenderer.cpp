/*
 * Renders blocks of live stereo noise. Each renderer holds two generators seeded independently,
 * and the callback made here keeps one renderer alive for as long as the callback exists.
 */
#include "app/NoiseRenderer.hpp"

#include <limits>
#include <memory>
#include <random>

namespace quenly {
namespace {

std::uint64_t randomSeed() {
    std::random_device source;
    // The range starts at 1, so a zero seed never comes from here.
    std::uniform_int_distribution<std::uint64_t> seeds(1, std::numeric_limits<std::uint64_t>::max());
    return seeds(source);
}

}  // namespace

NoiseRenderer::NoiseRenderer(NoiseColor color) : left(color, randomSeed()), right(color, randomSeed()) {}

int NoiseRenderer::render(std::uint32_t frames, const platform::audio::OutputBuffers& buffers) {
    // A buffer list with fewer than two channels leaves the missing side null. For example, count
    // 1 writes only left, and right's seed stays where it was.
    float* leftOut = buffers.count > 0 ? buffers.channels[0] : nullptr;
    float* rightOut = buffers.count > 1 ? buffers.channels[1] : nullptr;
    if (leftOut != nullptr && rightOut != nullptr) {
        NoiseGenerator::fillPair(left, leftOut, right, rightOut, frames);
        return 0;
    }
    // A single channel: only its generator advances.
    if (leftOut != nullptr) {
        for (std::uint32_t i = 0; i < frames; ++i) leftOut[i] = left.next();
    }
    if (rightOut != nullptr) {
        for (std::uint32_t i = 0; i < frames; ++i) rightOut[i] = right.next();
    }
    return 0;
}

platform::audio::RenderCallback makeRenderBlock(NoiseColor color) {
    auto renderer = std::make_shared<NoiseRenderer>(color);
    // Copies of the callback share one renderer and its generator state through the captured
    // shared_ptr; the flag and time arguments are ignored.
    return [renderer](bool&, double, std::uint32_t frames, const platform::audio::OutputBuffers& buffers) {
        return renderer->render(frames, buffers);
    };
}

}  // namespace quenly
