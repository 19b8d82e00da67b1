/*
 * Fills one output write. writeSource pulls two planar channels from the render callback into
 * preallocated left_ and right_ vectors, hands the left one to the tap, then interleaves both with
 * the gain applied. writeFrames taps and scales frames that are already interleaved in the output.
 * setSource and setTap size their vectors to maximumFrames, so both write paths only index
 * existing storage and must be given at most that many frames.
 */
#include "platform/audio/OutputWriter.hpp"

#include "platform/audio/SampleRing.hpp"

#include <algorithm>
#include <cstring>

namespace platform::audio {
namespace {

using Four = float __attribute__((vector_size(16)));

// Four frames a step: scaled, then paired left with right.
void interleave(const float* left, const float* right, float* out, std::uint32_t frames, float gain) {
    std::uint32_t i = 0;
    for (; i + 4 <= frames; i += 4) {
        Four l, r;
        std::memcpy(&l, left + i, sizeof l);
        std::memcpy(&r, right + i, sizeof r);
        l *= gain;
        r *= gain;
        // Lanes 0–3 are l and lanes 4–7 are r. With l = L0..L3 and r = R0..R3, first is L0 R0 L1
        // R1 and second is L2 R2 L3 R3.
        const Four first = __builtin_shufflevector(l, r, 0, 4, 1, 5);
        const Four second = __builtin_shufflevector(l, r, 2, 6, 3, 7);
        std::memcpy(out + 2 * i, &first, sizeof first);
        std::memcpy(out + 2 * i + 4, &second, sizeof second);
    }
    // Frames left over when the count is not a multiple of four are done one at a time; for 10
    // frames, that is the last 2.
    for (; i < frames; ++i) {
        out[2 * i] = left[i] * gain;
        out[2 * i + 1] = right[i] * gain;
    }
}

}  // namespace

void OutputWriter::setSource(RenderCallback render) {
    render_ = std::move(render);
    left_.assign(maximumFrames, 0.0f);
    right_.assign(maximumFrames, 0.0f);
    planar_ = {left_.data(), right_.data()};
}

void OutputWriter::setTap(SampleRing* tap) {
    tap_ = tap;
    channel0_.assign(maximumFrames, 0.0f);
}

void OutputWriter::writeSource(float* out, std::uint32_t frames, float gain) {
    bool silence = false;
    // A nonzero return discards whatever the callback wrote, and sampleTime_ still advances by
    // frames.
    if (render_(silence, static_cast<double>(sampleTime_), frames, {planar_.data(), 2}) != 0) {
        std::fill_n(left_.begin(), frames, 0.0f);
        std::fill_n(right_.begin(), frames, 0.0f);
    }
    sampleTime_ += frames;
    // The left channel is channel 0 as it is before the gain.
    if (tap_ != nullptr) tap_->write(left_.data(), frames);
    interleave(left_.data(), right_.data(), out, frames, gain);
}

void OutputWriter::writeFrames(float* out, std::uint32_t frames, std::uint32_t channels, float gain) {
    if (tap_ != nullptr) {
        // Every channels-th sample is channel 0; with 2 channels that is out[0], out[2], out[4].
        // The copy is taken before the gain below.
        for (std::uint32_t i = 0; i < frames; ++i) channel0_[i] = out[std::size_t{i} * channels];
        tap_->write(channel0_.data(), frames);
    }
    const std::size_t samples = std::size_t{frames} * channels;
    for (std::size_t i = 0; i < samples; ++i) out[i] *= gain;
}

}  // namespace platform::audio
