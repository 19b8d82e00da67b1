/*
 * Tests ParaformerTimestamps, which turns decoded tokens, per-frame CIF weights and raw audio into
 * timed segments. Each test pins one stage with small worked inputs: upsampling the weights,
 * finding fire positions with a single rescale, the 160-sample RMS envelope, neighbour smoothing,
 * the percentile-based speech threshold, joining subword tokens into words, and the full segments
 * call with its duration cap, clamping to the audio and empty results.
 */
#include "engine/ASR/Paraformer/ParaformerTimestamps.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

using tessaro::ParaformerTimestamps;
using tessaro::TimestampedSegment;

namespace {

// Used to check that NaN sorts last in percentiles and that NaN weights or samples yield no
// segments or segments still inside the audio.
const float notANumber = std::numeric_limits<float>::quiet_NaN();

// Times are compared with a tolerance because they are computed as doubles from step counts and
// sample counts.
void expectSegment(const TimestampedSegment& segment, double start, double end, const std::string& text) {
    EXPECT_NEAR(segment.startTime, start, 1e-9) << text;
    EXPECT_NEAR(segment.endTime, end, 1e-9) << text;
    EXPECT_EQ(segment.text, text);
}

}  // namespace

TEST(ParaformerTimestampsTest, UpsamplesEachWeightThreeTimesAndAddsTheTail) {
    // Each weight is repeated three times, then a tail of 0.45 is appended; empty input still
    // yields the tail alone.
    EXPECT_EQ(ParaformerTimestamps::upsampledWeights(std::vector<float>{0.5f, 0.25f}),
              (std::vector<float>{0.5f, 0.5f, 0.5f, 0.25f, 0.25f, 0.25f, 0.45f}));
    EXPECT_EQ(ParaformerTimestamps::upsampledWeights({}), (std::vector<float>{0.45f}));
}

TEST(ParaformerTimestampsTest, RescalesTheWeightsOnceWhenTheFireCountIsWrong) {
    // Upsampled to six weights of 0.5 plus the 0.45 tail, a total of 3.45.
    const auto weights = ParaformerTimestamps::upsampledWeights(std::vector<float>{0.5f, 0.5f});
    // Three fires suit two tokens as they stand.
    EXPECT_EQ(ParaformerTimestamps::fireIndices(weights, 2), (std::vector<std::int64_t>{1, 3, 5}));
    // One token wants two: the weights shrink to a total of 2.
    EXPECT_EQ(ParaformerTimestamps::fireIndices(weights, 1), (std::vector<std::int64_t>{3, 6}));
    // Five tokens want six, and one rescale gives four: that is what stands.
    EXPECT_EQ(ParaformerTimestamps::fireIndices(ParaformerTimestamps::upsampledWeights(std::vector<float>{1.0f}), 5),
              (std::vector<std::int64_t>{0, 1, 2, 3}));
}

TEST(ParaformerTimestampsTest, EnvelopeIsTheRmsOfComplete160SampleWindows) {
    // Exactly 160 samples give no window, while 330 samples give two; the second window's samples
    // are all -0.25, whose RMS is 0.25, and the 10 leftover samples are dropped.
    EXPECT_TRUE(ParaformerTimestamps::energyEnvelope(std::vector<float>(160, 1.0f)).empty());
    std::vector<float> audio(330, 0.5f);
    std::fill(audio.begin() + 160, audio.end(), -0.25f);
    EXPECT_EQ(ParaformerTimestamps::energyEnvelope(audio), (std::vector<float>{0.5f, 0.25f}));
}

TEST(ParaformerTimestampsTest, SmoothingAveragesTheNeighboursThatExist) {
    // A three-value input comes back unchanged; with four values each point is the mean of itself
    // and the neighbours it has: (3+0)/2 = 1.5, (3+0+3)/3 = 2, (0+3+6)/3 = 3, (3+6)/2 = 4.5.
    EXPECT_EQ(ParaformerTimestamps::smoothed({1.0f, 5.0f, 3.0f}), (std::vector<float>{1.0f, 5.0f, 3.0f}));
    EXPECT_EQ(ParaformerTimestamps::smoothed({3.0f, 0.0f, 3.0f, 6.0f}), (std::vector<float>{1.5f, 2.0f, 3.0f, 4.5f}));
}

TEST(ParaformerTimestampsTest, ThresholdIsTwoAndAHalfTimesTheTenthPercentile) {
    // Empty or all-zero energy falls back to a floor of 0.0001, so silence never yields a zero
    // threshold.
    EXPECT_FLOAT_EQ(ParaformerTimestamps::speechThreshold({}), 0.0001f);
    EXPECT_FLOAT_EQ(ParaformerTimestamps::speechThreshold({0.0f, 0.0f, 0.0f}), 0.0001f);
    // Index ⌊0.1 · 10⌋ = 1 of the sorted eleven values.
    EXPECT_FLOAT_EQ(ParaformerTimestamps::speechThreshold({9, 3, 10, 1, 8, 2, 7, 0.5f, 6, 5, 4}), 2.5f);
}

TEST(ParaformerTimestampsTest, PercentileSortsNaNLast) {
    // Sorted as 0.1, 0.2, NaN, NaN, index ⌊0.1 · 3⌋ = 0 gives 0.1; at 1.0 of three values the last
    // entry is NaN; an empty input gives 0.
    EXPECT_FLOAT_EQ(ParaformerTimestamps::percentile(std::vector<float>{notANumber, 0.2f, notANumber, 0.1f}, 0.1), 0.1f);
    EXPECT_TRUE(std::isnan(ParaformerTimestamps::percentile(std::vector<float>{notANumber, 0.2f, 0.1f}, 1.0)));
    EXPECT_EQ(ParaformerTimestamps::percentile(std::vector<double>{}, 0.5), 0.0);
}

TEST(ParaformerTimestampsTest, WordAssemblyJoinsContinuationsAndDropsTheBoundary) {
    // The "▁" prefix is stripped and "@@" joins a token to the next, so "he@@" and "llo" become
    // "hello" spanning 0 to 2, with the -0.5 start clamped to 0; the bare "▁" token is dropped,
    // and a trailing "ab@@" is kept as "ab".
    const auto words = ParaformerTimestamps::assembleWords({{-0.5, 1, "\u2581he@@"},
                                                            {1, 2, "\u2581llo"},
                                                            {2, 3, "\u2581world"},
                                                            {3, 4, "\u2581"},
                                                            {4, 5, "ab@@"}});
    ASSERT_EQ(words.size(), 3u);
    expectSegment(words[0], 0, 2, "hello");
    expectSegment(words[1], 2, 3, "world");
    expectSegment(words[2], 4, 5, "ab");
}

TEST(ParaformerTimestampsTest, ASingleTokenLastsAtMostSixTenthsOfASecond) {
    // Weights 0.4, 0.3 fire at upsampled steps 2 and 5: 0.04 s and 0.10 s.
    const std::vector<float> alphas{0.4f, 0.3f};
    // 16000 samples is one second at 16 kHz; the single token's end is capped at 0.6 s.
    const auto longAudio = ParaformerTimestamps::segments({"好"}, alphas, std::vector<float>(16000, 0.0f));
    ASSERT_EQ(longAudio.size(), 1u);
    expectSegment(longAudio[0], 0, 0.6, "好");
    // 4800 samples is 0.3 s, and the segment then ends at 0.26 s, inside the audio.
    const auto shortAudio = ParaformerTimestamps::segments({"好"}, alphas, std::vector<float>(4800, 0.0f));
    ASSERT_EQ(shortAudio.size(), 1u);
    expectSegment(shortAudio[0], 0, 0.26, "好");
}

TEST(ParaformerTimestampsTest, TinyAudioGivesBackToBackSegmentsFromZero) {
    // 160 samples is 0.01 s, so both segments are squeezed into it: the first spans it and the
    // second has zero length at its end.
    const auto segments =
        ParaformerTimestamps::segments({"你", "好"}, std::vector<float>{0.5f, 0.5f}, std::vector<float>(160, 0.3f));
    ASSERT_EQ(segments.size(), 2u);
    expectSegment(segments[0], 0, 0.01, "你");
    expectSegment(segments[1], 0.01, 0.01, "好");
}

TEST(ParaformerTimestampsTest, NothingToTimeGivesNoSegments) {
    const std::vector<float> audio(16000, 0.0f);
    // No tokens gives no segments even with weights present.
    EXPECT_TRUE(ParaformerTimestamps::segments({}, std::vector<float>{1.0f}, audio).empty());
    // Weights that never fire twice, even rescaled.
    EXPECT_TRUE(ParaformerTimestamps::segments({"a"}, std::vector<float>{0.0f, 0.0f}, audio).empty());
    // A NaN or infinite weight also yields no segments rather than times outside the audio.
    EXPECT_TRUE(ParaformerTimestamps::segments({"a"}, std::vector<float>{0.5f, notANumber}, audio).empty());
    EXPECT_TRUE(ParaformerTimestamps::segments({"a"}, std::vector<float>{std::numeric_limits<float>::infinity()}, audio)
                    .empty());
}

TEST(ParaformerTimestampsTest, SegmentsStayInsideTheAudioWhateverTheSamples) {
    // 8000 samples is 0.5 s at 16 kHz, the bound checked for every segment.
    std::vector<float> audio(8000, 0.2f);
    audio[100] = notANumber;
    audio[4000] = std::numeric_limits<float>::infinity();
    const std::vector<std::string> tokens{"a", "b", "c", "d"};
    // Four tokens with forty weights of 0.2; the NaN and infinite samples must not push any
    // segment below zero or past 0.5 s.
    const auto segments = ParaformerTimestamps::segments(tokens, std::vector<float>(40, 0.2f), audio);
    ASSERT_FALSE(segments.empty());
    for (const auto& segment : segments) {
        EXPECT_GE(segment.startTime, 0.0) << segment.text;
        EXPECT_LE(segment.endTime, 0.5) << segment.text;
    }
}
