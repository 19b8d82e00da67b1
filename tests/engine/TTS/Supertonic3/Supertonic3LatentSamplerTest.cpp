/*
 * Checks Supertonic3LatentSampler, which turns per-item durations into a batch of noise latents
 * with a mask. The frame count is the waveform length over samples per latent frame, and the
 * channel count is latent dim times compress factor. Frames past an item's own length are masked
 * and zeroed. A replay table feeds known draws so the noise can be compared with
 * replay::boxMuller.
 */
#include "engine/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3LatentSampler.hpp"

#include "tests/engine/TTS/Supertonic3/Supertonic3Replay.hpp"

#include <gtest/gtest.h>

namespace tessaro {
namespace {

namespace Sampler = Supertonic3LatentSampler;
namespace replay = testsupport::supertonic3;

TEST(Supertonic3LatentSamplerTest, MaskRowsHoldOnesUpToTheirLength) {
    // Each row holds as many ones as its length, capped at the width: lengths 3 and 10 at width 5
    // give 1 1 1 0 0 and then five ones.
    EXPECT_EQ(Sampler::mask({3, 10}, 5), (std::vector<float>{1, 1, 1, 0, 0, 1, 1, 1, 1, 1}));
    EXPECT_EQ(Sampler::mask({0}, 2), (std::vector<float>{0, 0}));
}

TEST(Supertonic3LatentSamplerTest, ShorterItemsAreMaskedAndTheirNoiseZeroed) {
    replay::Table table;
    // At 44100 Hz with 512 x 6 = 3072 samples per frame, 1.0 s gives 15 frames and 0.5 s gives 8.
    // Channels are 24 x 6 = 144, and the batch is as wide as its longest item.
    const auto latent = Sampler::sampleNoisyLatent({1.0f, 0.5f}, 44100, 512, 6, 24, table.source());
    EXPECT_EQ(latent.dims, (Sampler::Dims{2, 144, 15}));
    ASSERT_EQ(latent.latentMask.size(), 30u);
    EXPECT_EQ(latent.latentMask, Sampler::mask({15, 8}, 15));
    ASSERT_EQ(latent.noisyLatent.size(), 2u * 144 * 15);
    // Two draws per value, as Box-Muller uses, are taken for the whole batch, the zeroed frames
    // included.
    EXPECT_EQ(table.draws(), 2u * 2 * 144 * 15);
    const auto expected = replay::boxMuller(2 * 144 * 15);
    for (std::size_t channel = 0; channel < 144; ++channel) {
        for (std::size_t frame = 0; frame < 15; ++frame) {
            // Values are laid out item, channel, frame, so item 1 starts 144 x 15 values in.
            const std::size_t first = channel * 15 + frame;
            const std::size_t second = (144 + channel) * 15 + frame;
            ASSERT_EQ(latent.noisyLatent[first], expected[first]);
            ASSERT_EQ(latent.noisyLatent[second], frame < 8 ? expected[second] : 0.0f) << channel << " " << frame;
        }
    }
}

TEST(Supertonic3LatentSamplerTest, LatentLengthsFollowTheWaveformLength) {
    struct Row {
        float duration;
        std::int64_t frames;
    };
    // The frame count rounds up: 0.05 s is 2205 samples, under one frame of 3072, yet gives 1. 1.0
    // s gives 44100 / 3072 = 14.4, so 15. A negative duration gives 0.
    for (const auto [duration, frames] : {Row{0.0f, 0}, Row{0.05f, 1}, Row{1.0f, 15}, Row{0.5f, 8}, Row{-1.0f, 0}}) {
        EXPECT_EQ(Sampler::latentLength(duration, 44100, 3072), frames) << duration;
    }
    const auto none = Sampler::sampleNoisyLatent({}, 44100, 512, 6, 24, replay::Table().source());
    // An empty batch still reports 144 channels, but no items and no frames.
    EXPECT_EQ(none.dims, (Sampler::Dims{0, 144, 0}));
    EXPECT_TRUE(none.noisyLatent.empty());
}

// Without a source the sampler draws from the system, so two equal calls must give different
// noise.
TEST(Supertonic3LatentSamplerTest, TheSystemSourceDrawsDifferentNoise) {
    const auto first = Sampler::sampleNoisyLatent({0.1f}, 44100, 512, 6, 24);
    const auto second = Sampler::sampleNoisyLatent({0.1f}, 44100, 512, 6, 24);
    EXPECT_EQ(first.dims, second.dims);
    EXPECT_NE(first.noisyLatent, second.noisyLatent);
}

}  // namespace
}  // namespace tessaro
