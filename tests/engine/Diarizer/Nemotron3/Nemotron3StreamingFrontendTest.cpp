/*
 * Tests for the Nemotron3 streaming frontend and the feature loader. Audio is appended in blocks.
 * nextChunk(false) releases a chunk only once its right-context frames exist, and nextChunk(true)
 * drains whatever remains. The chunks helper runs a whole stream through one frontend, so the
 * tests can check that block size does not matter, match the output against a reference mel
 * spectrogram, and check that the loader cuts the same frames into the same chunks. Feature
 * buffers hold 128 values per frame, and a chunk shorter than the full size is padded with zero
 * frames.
 */
#include "engine/Diarizer/Nemotron3/Nemotron3Error.hpp"
#include "engine/Diarizer/Nemotron3/Nemotron3FeatureLoader.hpp"
#include "engine/Diarizer/Nemotron3/Nemotron3StreamingFrontend.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <span>

namespace {

using tessaro::Nemotron3Config;
using tessaro::Nemotron3FeatureChunk;
using tessaro::Nemotron3StreamingFrontend;

// Gaussian samples with standard deviation 0.1 from a seeded generator, so each seed gives the
// same audio on every run.
std::vector<float> noise(std::size_t samples, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::normal_distribution<float> gaussian(0.0F, 0.1F);
    std::vector<float> values(samples);
    for (float& value : values) value = gaussian(random);
    return values;
}

// Every chunk of a stream fed in blocks, then drained with final calls.
std::vector<Nemotron3FeatureChunk> chunks(const std::vector<float>& audio, std::size_t block) {
    Nemotron3StreamingFrontend frontend(Nemotron3Config::fast());
    std::vector<Nemotron3FeatureChunk> released;
    for (std::size_t start = 0; start < audio.size(); start += block) {
        // The last block may be short: for 4000 samples in blocks of 333, the block starting at
        // 3996 holds only 4 samples.
        frontend.appendAudio(std::span(audio).subspan(start, std::min(block, audio.size() - start)));
        while (auto chunk = frontend.nextChunk(false)) released.push_back(std::move(*chunk));
    }
    while (auto chunk = frontend.nextChunk(true)) released.push_back(std::move(*chunk));
    return released;
}

TEST(Nemotron3StreamingFrontendTest, AChunkWaitsForItsWholeRightContext) {
    const auto audio = noise(16800, 1);
    Nemotron3StreamingFrontend frontend(Nemotron3Config::fast());
    // 16000 samples yield 99 mel frames, below the 104 the first chunk needs (72 core frames plus
    // 32 right-context frames, no left context), so nothing is released yet.
    frontend.appendAudio(std::span(audio).first(16000));
    EXPECT_FALSE(frontend.nextChunk(false));
    EXPECT_EQ(frontend.melFramesComputed(), 99);
    frontend.appendAudio(std::span(audio).subspan(16000));
    const auto chunk = frontend.nextChunk(false);
    ASSERT_TRUE(chunk);
    // The extra 800 samples bring the count to exactly 104 frames, and the chunk is released as
    // soon as its last right-context frame exists.
    EXPECT_EQ(frontend.melFramesComputed(), 104);
    EXPECT_EQ(chunk->length, 104);
    EXPECT_EQ(chunk->leftOffset, 0);
    EXPECT_EQ(chunk->rightOffset, 32);
    // 104 frames of 128 values, so 13312 floats.
    EXPECT_EQ(chunk->features.size(), 104U * 128U);
}

TEST(Nemotron3StreamingFrontendTest, TheFinalCallsReleaseWhatIsLeft) {
    Nemotron3StreamingFrontend frontend(Nemotron3Config::fast());
    frontend.appendAudio(noise(16000, 2));
    // With final set, the same 16000 samples give 101 frames instead of 99, and the chunk is
    // released with a 72-frame core and the remaining 29 frames as right context.
    const auto first = frontend.nextChunk(true);
    ASSERT_TRUE(first);
    EXPECT_EQ(frontend.melFramesComputed(), 101);
    EXPECT_EQ(first->length, 101);
    EXPECT_EQ(first->rightOffset, 29);
    const auto second = frontend.nextChunk(true);
    ASSERT_TRUE(second);
    // The 29 leftover frames become a chunk of their own, with no context on either side, in a
    // buffer still padded with zeros past frame 29.
    EXPECT_EQ(second->length, 29);
    EXPECT_EQ(second->leftOffset, 0);
    EXPECT_EQ(second->rightOffset, 0);
    EXPECT_TRUE(std::all_of(second->features.begin() + 29 * 128, second->features.end(), [](float v) { return v == 0; }));
    // Once everything is drained, a further final call releases nothing.
    EXPECT_FALSE(frontend.nextChunk(true));

    // reset clears both the received samples and the computed frames, so a final call on the empty
    // frontend releases no chunk.
    frontend.reset();
    EXPECT_EQ(frontend.samplesReceived(), 0);
    EXPECT_FALSE(frontend.nextChunk(true));
    EXPECT_EQ(frontend.melFramesComputed(), 0);
}

TEST(Nemotron3StreamingFrontendTest, BlocksOfAnySizeGiveTheSameChunks) {
    // 192000 samples: blocks of 160000 feed them in two pieces, and blocks of 1 and 4099 (which do
    // not divide the length) must give the same 17 chunks, so chunk boundaries depend only on the
    // stream.
    const auto audio = noise(16000 * 12, 3);
    const auto whole = chunks(audio, 160000);
    ASSERT_EQ(whole.size(), 17U);
    EXPECT_EQ(chunks(audio, 1), whole);
    EXPECT_EQ(chunks(audio, 4099), whole);
}

TEST(Nemotron3StreamingFrontendTest, FramesAreCentredWithThePreEmphasisCarriedAcrossBlocks) {
    const auto audio = noise(4000, 4);
    std::vector<float> emphasised(audio.size());
    emphasised[0] = audio[0];
    // Pre-emphasis with coefficient 0.97 runs once over the whole signal, with the first sample
    // kept as is, so the frontend must carry the previous sample across its 333-sample blocks.
    for (std::size_t i = 1; i < audio.size(); ++i) emphasised[i] = audio[i] - 0.97F * audio[i - 1];
    tessaro::AudioMelSpectrogram reference(16000, 128, 512, 160, 400, 0.0F, 1, 0x1p-24F,
                                           tessaro::AudioMelSpectrogram::LogFloorMode::additive, false);
    // The reference processes the emphasised signal in one piece with centre padding; the streamed
    // frames must match it within 1e-4.
    const auto expected = reference.computeFlatTransposed(emphasised, 0.0F,
                                                          tessaro::AudioMelSpectrogram::PaddingMode::center, std::nullopt);
    const auto released = chunks(audio, 333);
    // 4000 samples drain into a single chunk, so the whole reference output is compared against
    // that one chunk.
    ASSERT_EQ(released.size(), 1U);
    ASSERT_EQ(released[0].length, expected.melLength);
    for (std::int64_t i = 0; i < expected.melLength * 128; ++i) {
        ASSERT_NEAR(released[0].features[static_cast<std::size_t>(i)], expected.mel[static_cast<std::size_t>(i)], 1e-4F)
            << i;
    }
}

TEST(Nemotron3FeatureLoaderTest, CutsARecordingCoreAfterCore) {
    std::vector<float> features(50 * 128);
    for (std::size_t i = 0; i < features.size(); ++i) features[i] = static_cast<float>(i % 977);
    // The two counts are the number of frames and the number of valid frames, both checked against
    // the buffer size.
    tessaro::Nemotron3FeatureLoader loader(Nemotron3Config::fast(), features, 50, 50);
    // 50 frames fit in one full-size chunk of 104 frames: its length is 50, it has no context, and
    // frames 50 to 103 are zero.
    const auto chunk = loader.next();
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->length, 50);
    EXPECT_EQ(chunk->leftOffset, 0);
    EXPECT_EQ(chunk->rightOffset, 0);
    ASSERT_EQ(chunk->features.size(), 104U * 128U);
    EXPECT_TRUE(std::equal(features.begin(), features.end(), chunk->features.begin()));
    EXPECT_TRUE(std::all_of(chunk->features.begin() + 50 * 128, chunk->features.end(), [](float v) { return v == 0; }));
    EXPECT_FALSE(loader.next());
}

TEST(Nemotron3FeatureLoaderTest, ChunksCarryTheirRightContextAndTheStreamingCut) {
    const auto audio = noise(16000 * 3, 5);
    const auto streamed = chunks(audio, 16000);
    // The same frames, cut by the loader.
    std::vector<float> frames;
    std::int64_t count = 0;
    for (const auto& chunk : streamed) {
        // Each chunk's core is its length minus both contexts; concatenating the cores rebuilds
        // the continuous frame sequence.
        const auto core = chunk.length - chunk.leftOffset - chunk.rightOffset;
        frames.insert(frames.end(), chunk.features.begin() + chunk.leftOffset * 128,
                      chunk.features.begin() + (chunk.leftOffset + core) * 128);
        count += core;
    }
    // The loader, given only these frames, must reproduce every streamed chunk, right context and
    // zero padding included.
    tessaro::Nemotron3FeatureLoader loader(Nemotron3Config::fast(), frames, count, count);
    for (const auto& expected : streamed) EXPECT_EQ(loader.next(), expected);
    EXPECT_FALSE(loader.next());
}

TEST(Nemotron3FeatureLoaderTest, RefusesFeaturesShorterThanTheirCounts) {
    try {
        // 10 frames × 128 values = 1280 floats, too few for the 11 frames claimed, so the
        // constructor must throw Nemotron3Error with this message.
        tessaro::Nemotron3FeatureLoader(Nemotron3Config::fast(), std::vector<float>(128 * 10), 11, 11);
        ADD_FAILURE() << "accepted";
    } catch (const tessaro::Nemotron3Error& error) {
        EXPECT_EQ(error.message(), "features of 1280 values cannot hold 11 frames with 11 valid");
    }
}

}  // namespace
