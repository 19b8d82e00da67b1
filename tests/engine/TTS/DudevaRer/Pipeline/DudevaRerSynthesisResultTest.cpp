/*
 * Tests how synthesis results are concatenated and totalled. Counts, id lists, durations and
 * timings are summed or appended in order. The sample rate comes from the first part, and
 * `usedFastVocoder` holds only when every part used it.
 */
#include "engine/TTS/DudevaRer/Pipeline/DudevaRerSynthesisResult.hpp"

#include <gtest/gtest.h>

using namespace tessaro;

namespace {

// Builds a part with `samples` copies of `value`, four encoder tokens and `samples / 600` acoustic
// frames. For example, 1200 samples give 2 frames. Generator time is twice the albert time.
DudevaRerSynthesisResult result(std::size_t samples, float value, bool fast, double timing) {
    DudevaRerSynthesisResult made;
    made.samples.assign(samples, value);
    made.encoderTokens = 4;
    made.acousticFrames = static_cast<std::int64_t>(samples / 600);
    made.inputIds = {0, 5, 0};
    made.predictedDurations = {2};
    made.normalizedText = "text";
    made.phonemes = "fə";
    made.usedFastVocoder = fast;
    made.timings.albert = timing;
    made.timings.generator = timing * 2;
    return made;
}

// An empty list still yields a result with the default 24000 sample rate and zeroed fields.
TEST(DudevaRerSynthesisResultTest, EmptyJoin) {
    const auto joined = DudevaRerSynthesisResult::concatenating({});
    EXPECT_TRUE(joined.samples.empty());
    EXPECT_EQ(joined.sampleRate, 24000);
    EXPECT_EQ(joined.encoderTokens, 0);
    EXPECT_EQ(joined.acousticFrames, 0);
    EXPECT_TRUE(joined.inputIds.empty());
    EXPECT_TRUE(joined.predictedDurations.empty());
    EXPECT_EQ(joined.timings, DudevaRerStageTimings{});
    EXPECT_FALSE(joined.usedFastVocoder);
    EXPECT_FALSE(joined.normalizedText.has_value());
}

// The 22050 rate of the first part wins. Frames add up to 2 + 1 = 3, albert to 1.5 + 2.0 = 3.5 and
// generator to 3 + 4 = 7. The text and phonemes of the parts are not carried into the joined
// result.
TEST(DudevaRerSynthesisResultTest, JoinsInOrder) {
    auto first = result(1200, 1.0f, true, 1.5);
    first.sampleRate = 22050;
    const auto joined = DudevaRerSynthesisResult::concatenating({first, result(600, 2.0f, true, 2.0)});
    ASSERT_EQ(joined.samples.size(), 1800u);
    EXPECT_EQ(joined.samples[1199], 1.0f);
    EXPECT_EQ(joined.samples[1200], 2.0f);
    EXPECT_EQ(joined.sampleRate, 22050);
    EXPECT_EQ(joined.encoderTokens, 8);
    EXPECT_EQ(joined.acousticFrames, 3);
    EXPECT_EQ(joined.inputIds, (std::vector<std::int32_t>{0, 5, 0, 0, 5, 0}));
    EXPECT_EQ(joined.predictedDurations, (std::vector<std::int32_t>{2, 2}));
    EXPECT_EQ(joined.timings.albert, 3.5);
    EXPECT_EQ(joined.timings.generator, 7.0);
    EXPECT_EQ(joined.timings.totalMs(), 10.5);
    EXPECT_TRUE(joined.usedFastVocoder);
    EXPECT_FALSE(joined.normalizedText.has_value());
    EXPECT_EQ(joined.phonemes, "");
}

TEST(DudevaRerSynthesisResultTest, DurationAndFastVocoder) {
    const auto joined = DudevaRerSynthesisResult::concatenating({result(1000, 0, true, 0), result(500, 0, false, 0)});
    EXPECT_EQ(joined.samples.size(), 1500u);
    // 1500 samples at 24000 Hz is 0.0625 s. One part without the fast vocoder clears the flag.
    EXPECT_EQ(joined.durationSeconds(), 0.0625);
    EXPECT_FALSE(joined.usedFastVocoder);
}

TEST(DudevaRerSynthesisResultTest, TotalAddsTheTenFieldsInOrder) {
    DudevaRerStageTimings timings;
    EXPECT_EQ(timings.totalMs(), 0.0);
    timings = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0};
    // The total is compared exactly, so it must add the ten fields in declaration order to get the
    // same floating-point rounding.
    EXPECT_EQ(timings.totalMs(), ((((((((0.1 + 0.2) + 0.3) + 0.4) + 0.5) + 0.6) + 0.7) + 0.8) + 0.9) + 1.0);
    DudevaRerStageTimings other = timings;
    EXPECT_EQ(other, timings);
    other.generator = 0;
    EXPECT_NE(other, timings);
}

}  // namespace
