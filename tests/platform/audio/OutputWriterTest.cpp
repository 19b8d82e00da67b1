/*
 * Checks OutputWriter against a counting render source. writeSource interleaves the source's two
 * channels into one buffer scaled by the gain, while an attached SampleRing tap receives channel 0
 * at its raw level. A failing source yields silence on both. writeFrames scales frames that are
 * already interleaved, in place, and taps the first channel of each frame.
 */
#include "platform/audio/OutputWriter.hpp"

#include "platform/audio/SampleRing.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace platform::audio;

// Left n + 1, right -(n + 1) for frame n of each call; fails with status `status`.
RenderCallback countingSource(int status = 0) {
    return [status](bool&, double, std::uint32_t frames, const OutputBuffers& buffers) {
        for (std::uint32_t i = 0; i < frames; ++i) {
            buffers.channels[0][i] = static_cast<float>(i + 1);
            buffers.channels[1][i] = -static_cast<float>(i + 1);
        }
        // A nonzero status is what the failure test uses to make the writer emit silence.
        return status;
    };
}

// Drains everything the tap holds, so each round of the first test sees only that call's frames.
std::vector<float> tapped(SampleRing& ring) {
    std::vector<float> samples(ring.readable());
    ring.read(samples.data(), samples.size());
    return samples;
}

TEST(OutputWriterTest, TheSourceIsInterleavedAndScaledWhileTheTapHearsChannelZeroBeforeTheGain) {
    OutputWriter writer;
    writer.setSource(countingSource());
    // 64 slots easily hold the largest batch of 13 frames, and the ring is drained after every
    // call.
    SampleRing tap(64);
    writer.setTap(&tap);
    // Odd lengths too: nothing is left out at the end of a vector-sized step.
    for (const std::uint32_t frames : {1u, 7u, 13u}) {
        // One slot past the 2 * frames interleaved region is preset to 99, so a write beyond the
        // region shows up.
        std::vector<float> out(2 * frames + 1, 99.0f);
        writer.writeSource(out.data(), frames, 0.25f);
        for (std::uint32_t i = 0; i < frames; ++i) {
            // Example: with gain 0.25, frame 2 must hold 0.75 on the left and -0.75 on the right.
            EXPECT_EQ(out[2 * i], 0.25f * static_cast<float>(i + 1));
            EXPECT_EQ(out[2 * i + 1], -0.25f * static_cast<float>(i + 1));
        }
        EXPECT_EQ(out[2 * frames], 99.0f);
        const auto heard = tapped(tap);
        ASSERT_EQ(heard.size(), frames);
        // The tap gets channel 0 unscaled, i + 1, whatever the gain.
        for (std::uint32_t i = 0; i < frames; ++i) EXPECT_EQ(heard[i], static_cast<float>(i + 1));
    }
}

TEST(OutputWriterTest, ASourceThatFailsPlaysAndTapsSilence) {
    OutputWriter writer;
    writer.setSource(countingSource(-1));
    SampleRing tap(16);
    writer.setTap(&tap);
    std::vector<float> out(8, 99.0f);
    writer.writeSource(out.data(), 4, 1.0f);
    // All 8 slots of the 4 frames become zero rather than staying 99, and the tap receives 4 zero
    // samples.
    EXPECT_EQ(out, std::vector<float>(8, 0.0f));
    EXPECT_EQ(tapped(tap), std::vector<float>(4, 0.0f));
}

TEST(OutputWriterTest, FramesAlreadyInterleavedAreTappedOnChannelZeroAndScaled) {
    OutputWriter writer;
    SampleRing tap(16);
    writer.setTap(&tap);
    std::vector<float> out{1, 2, 3, 4, 5, 6};  // two frames of three channels
    // Every sample is halved in place, and the tap takes out[0] and out[3], the first channel of
    // each frame, at the level they had before scaling.
    writer.writeFrames(out.data(), 2, 3, 0.5f);
    EXPECT_EQ(out, (std::vector<float>{0.5f, 1, 1.5f, 2, 2.5f, 3}));
    EXPECT_EQ(tapped(tap), (std::vector<float>{1, 4}));

    OutputWriter untapped;
    // A writer with no tap still scales, and gain 0 clears all six samples.
    untapped.writeFrames(out.data(), 2, 3, 0.0f);
    EXPECT_EQ(out, std::vector<float>(6, 0.0f));
}

}  // namespace
