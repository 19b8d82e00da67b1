/*
 * Tests the timeline configuration: the defaults, the preset of four slots at 0.08 s, the fallback
 * for a missing speaker count and frame duration, and the setters that turn seconds into whole
 * frames. Seconds that give no finite frame count throw invalid_argument and leave the config
 * unchanged, and construction refuses negative speaker counts or frame limits. The last test maps
 * raw values to activity for sigmoids and logits.
 */
#include "engine/Diarizer/Core/DiarizerTimelineConfig.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace tessaro {
namespace {

TEST(DiarizerTimelineConfigTest, DefaultHasEvenThresholdsAndNoPadsOrLimits) {
    const auto config = DiarizerTimelineConfig::defaultConfig(3, 0.1F);
    EXPECT_EQ(config.numSpeakers, 3);
    EXPECT_FLOAT_EQ(config.frameDurationSeconds, 0.1F);
    EXPECT_EQ(config.onsetThreshold, 0.5F);
    EXPECT_EQ(config.offsetThreshold, 0.5F);
    EXPECT_EQ(config.onsetPadFrames, 0);
    EXPECT_EQ(config.offsetPadFrames, 0);
    EXPECT_EQ(config.minFramesOn, 0);
    EXPECT_EQ(config.minFramesOff, 0);
    EXPECT_FALSE(config.maxStoredFrames.has_value());
    EXPECT_EQ(config.activityType, DiarizerActivityType::sigmoids);
    EXPECT_TRUE(config.storeSegments);
}

TEST(DiarizerTimelineConfigTest, SortformerDefaultHasFourSlotsOfEightyMilliseconds) {
    const auto& config = DiarizerTimelineConfig::sortformerDefault();
    EXPECT_EQ(config, DiarizerTimelineConfig::defaultConfig(4, 0.08F));
}

TEST(DiarizerTimelineConfigTest, MissingCountAndFrameDurationGiveOneSlotOfEightyMilliseconds) {
    const DiarizerTimelineConfig config(std::nullopt, std::nullopt);
    EXPECT_EQ(config.numSpeakers, 1);
    EXPECT_EQ(config.frameDurationSeconds, 0.08F);
    const auto fromSeconds =
        DiarizerTimelineConfig::fromSeconds(std::nullopt, std::nullopt, 0.5F, 0.5F, 0.2F, 0.08F, 0.4F, 0.0F);
    EXPECT_EQ(fromSeconds.numSpeakers, 1);
    EXPECT_EQ(fromSeconds.frameDurationSeconds, 0.08F);
    // At 0.08 s per frame, 0.2 s is 2.5 frames and rounds to 3, 0.08 s is 1, 0.4 s is 5 and 0 s is
    // 0.
    EXPECT_EQ(fromSeconds.onsetPadFrames, 3);
    EXPECT_EQ(fromSeconds.offsetPadFrames, 1);
    EXPECT_EQ(fromSeconds.minFramesOn, 5);
    EXPECT_EQ(fromSeconds.minFramesOff, 0);
}

TEST(DiarizerTimelineConfigTest, SecondsSettersRoundHalvesAwayFromZero) {
    auto config = DiarizerTimelineConfig::defaultConfig(1, 0.08F);
    config.setOnsetPadSeconds(0.2F);  // 2.5 frames
    EXPECT_EQ(config.onsetPadFrames, 3);
    // Reading back gives the rounded frames times the frame duration: 3 × 0.08 = 0.24 s, not the
    // 0.2 s that was set.
    EXPECT_NEAR(config.onsetPadSeconds(), 0.24F, 1e-6F);
    config.setOffsetPadSeconds(-0.2F);
    // Negative seconds stay negative: -2.5 frames rounds away from zero to -3.
    EXPECT_EQ(config.offsetPadFrames, -3);
    config.setMinDurationOn(0.11F);  // 1.375 frames
    // 1.375 frames rounds down to 1, so reading back gives 0.08 s.
    EXPECT_EQ(config.minFramesOn, 1);
    EXPECT_NEAR(config.minDurationOn(), 0.08F, 1e-6F);
    config.setMinDurationOff(0.16F);
    // 0.16 s is two whole frames and reads back unchanged.
    EXPECT_EQ(config.minFramesOff, 2);
    EXPECT_NEAR(config.minDurationOff(), 0.16F, 1e-6F);
}

TEST(DiarizerTimelineConfigTest, SecondsWithoutAFrameCountAreRefusedAndChangeNothing) {
    struct Case {
        float seconds;
        float frameDuration;
    };
    const float infinity = std::numeric_limits<float>::infinity();
    // NaN, both infinities, ±1e19 frames of 1 s (past a 64-bit frame count) and any value over a
    // zero frame duration have no frame count.
    for (const Case& c : {Case{std::nanf(""), 0.08F}, Case{infinity, 0.08F}, Case{-infinity, 0.08F},
                          Case{1e19F, 1.0F}, Case{-1e19F, 1.0F}, Case{1.0F, 0.0F}}) {
        SCOPED_TRACE(c.seconds);
        auto config = DiarizerTimelineConfig::defaultConfig(1, c.frameDuration);
        EXPECT_THROW(config.setOnsetPadSeconds(c.seconds), std::invalid_argument);
        EXPECT_THROW(config.setOffsetPadSeconds(c.seconds), std::invalid_argument);
        EXPECT_THROW(config.setMinDurationOn(c.seconds), std::invalid_argument);
        EXPECT_THROW(config.setMinDurationOff(c.seconds), std::invalid_argument);
        // Every refused setter leaves the config equal to a fresh default.
        EXPECT_EQ(config, DiarizerTimelineConfig::defaultConfig(1, c.frameDuration));
        // fromSeconds refuses the same values, passed here as the minimum on duration.
        EXPECT_THROW(DiarizerTimelineConfig::fromSeconds(1, c.frameDuration, 0.5F, 0.5F, 0.0F, 0.0F, c.seconds, 0.0F),
                     std::invalid_argument);
    }
}

TEST(DiarizerTimelineConfigTest, NegativeSpeakerCountOrFrameLimitIsRefused) {
    EXPECT_THROW(DiarizerTimelineConfig(-1), std::invalid_argument);
    EXPECT_THROW(DiarizerTimelineConfig(2, 0.08F, 0.5F, 0.5F, 0, 0, 0, 0, DiarizerActivityType::sigmoids, -1),
                 std::invalid_argument);
    // Zero is allowed for both the speaker count and the frame limit; only negatives are refused.
    EXPECT_NO_THROW(DiarizerTimelineConfig(0, 0.08F, 0.5F, 0.5F, 0, 0, 0, 0, DiarizerActivityType::sigmoids, 0));
}

TEST(DiarizerActivityTypeTest, MapsValuesToActivity) {
    struct Case {
        DiarizerActivityType type;
        float value;
        float activity;
    };
    const auto logits = DiarizerActivityType::logits;
    // Sigmoids pass values through unchanged, even negative ones; logits give log odds with the
    // input held at its ends, so 1.0 reads as 0.999999 and 0 or -5 read as 1e-6, which keeps the
    // result finite.
    for (const Case& c : {Case{DiarizerActivityType::sigmoids, 0.7F, 0.7F},
                          Case{DiarizerActivityType::sigmoids, -3.0F, -3.0F}, Case{logits, 1.0F, 13.8023F},
                          Case{logits, 0.999999F, 13.8023F}, Case{logits, 0.0F, -13.8155F},
                          Case{logits, 1e-6F, -13.8155F}, Case{logits, -5.0F, -13.8155F},
                          Case{logits, 0.5F, 0.0F}}) {
        SCOPED_TRACE(c.value);
        EXPECT_NEAR(evaluationFunction(c.type)(c.value), c.activity, 1e-3F);
    }
    EXPECT_EQ(evaluationFunction(logits)(1.0F), evaluationFunction(logits)(0.999999F));
    EXPECT_EQ(evaluationFunction(logits)(0.0F), evaluationFunction(logits)(1e-6F));
    // 0.5 is even odds, so the log odds is exactly zero.
    EXPECT_EQ(evaluationFunction(logits)(0.5F), 0.0F);
}

}  // namespace
}  // namespace tessaro
