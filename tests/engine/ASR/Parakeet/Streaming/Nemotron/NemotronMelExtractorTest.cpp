/*
 * Checks that the streaming mel extractor returns the reference spectrogram's values as a dense
 * [1, bands, frames] array laid out band-major. It also checks that repeated calls on the same
 * audio give the same output and that the band count follows the constructor argument.
 */
#include "engine/ASR/Parakeet/Streaming/Nemotron/NemotronMelExtractor.hpp"

#include "tests/engine/ASR/Parakeet/Streaming/StreamingTestSupport.hpp"

#include <gtest/gtest.h>

using tessaro::AudioMelSpectrogram;
using tessaro::NemotronMelExtractor;

namespace {

// The front end of the streaming encoders, built from the encoders' published parameters.
AudioMelSpectrogram reference() {
    return AudioMelSpectrogram(16000, 128, 512, 160, 400, 0.97f, 1, 5.9604645e-8f,
                               AudioMelSpectrogram::LogFloorMode::additive, false);
}

TEST(NemotronMelExtractorTest, FeaturesAreTheTransposedComputationBandMajor) {
    const NemotronMelExtractor extractor;
    EXPECT_EQ(extractor.nMels, 128);
    EXPECT_EQ(extractor.hopLength, 160);
    struct Case {
        std::size_t samples;
        std::int64_t frames;
    };
    // Frame counts are samples / 160 + 1: 35840 gives 224 + 1 = 225, and 10080 gives 63 + 1 = 64.
    for (const Case& entry : {Case{35840, 225}, Case{17920, 113}, Case{8960, 57}, Case{2560, 17}, Case{10080, 64},
                              Case{20480, 129}}) {
        const auto audio = streamingtest::speechLike(entry.samples);
        const auto features = extractor.melSpectrogram(audio);
        ASSERT_EQ(features->shape(), (platform::ml::MLShape{1, 128, entry.frames})) << entry.samples;
        // Dense storage lets the flat index band * frames + frame address each value directly.
        ASSERT_TRUE(features->isDense());
        const auto flat = reference().computeFlatTransposed(audio, 0.0f);
        ASSERT_EQ(flat.numFrames, entry.frames);
        const auto values = features->storage<float>();
        for (std::int64_t band = 0; band < 128; ++band) {
            for (std::int64_t frame = 0; frame < entry.frames; ++frame) {
                ASSERT_EQ(values[static_cast<std::size_t>(band * entry.frames + frame)],
                          flat.mel[static_cast<std::size_t>(frame * 128 + band)])
                    << entry.samples << " " << band << " " << frame;
            }
        }
    }
    const auto features = extractor.melSpectrogram(streamingtest::speechLike(35840));
    // A spot check through the array's own indexing: band 5, frame 7 against flat index 7 * 128 +
    // 5.
    EXPECT_EQ(features->valueAt({0, 5, 7}), reference().computeFlatTransposed(streamingtest::speechLike(35840), 0.0f).mel[7 * 128 + 5]);
}

TEST(NemotronMelExtractorTest, CallsCarryNoState) {
    const NemotronMelExtractor extractor;
    const auto audio = streamingtest::speechLike(8960, 3);
    const auto first = extractor.melSpectrogram(audio);
    // An unrelated call in between must not change the next result for the first audio.
    extractor.melSpectrogram(streamingtest::speechLike(8960, 99));
    const auto again = extractor.melSpectrogram(audio);
    const auto a = first->storage<float>();
    const auto b = again->storage<float>();
    EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin(), b.end()));
}

TEST(NemotronMelExtractorTest, BandsFollowTheMetadata) {
    const NemotronMelExtractor extractor(80);
    // 8960 / 160 + 1 = 57 frames, now with 80 bands instead of 128.
    EXPECT_EQ(extractor.melSpectrogram(streamingtest::speechLike(8960))->shape(), (platform::ml::MLShape{1, 80, 57}));
}

}  // namespace
