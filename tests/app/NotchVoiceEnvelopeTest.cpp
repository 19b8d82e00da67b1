/*
 * Tests NotchVoiceEnvelope, which smooths a stream of levels into a noise floor, a voice amount
 * and a phase, and NotchMotionClock, which turns frame timestamps into time steps. Expected values
 * are worked by hand from the rates these cases show: each step counts at most 0.1 s, the floor
 * falls 8 per second and rises 0.05, and voice attacks at 22 and releases at 4.5.
 */
#include "app/NotchMotionClock.hpp"
#include "app/NotchVoiceEnvelope.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace quenly;

namespace {

// Builds an envelope with the given floor and voice, leaving phase at its default.
NotchVoiceEnvelope withFloor(double floor, double voice = 0) {
    NotchVoiceEnvelope envelope;
    envelope.floor = floor;
    envelope.voice = voice;
    return envelope;
}

}  // namespace

TEST(NotchVoiceEnvelopeTest, TheFirstLevelSetsTheFloorAndNothingMovesWithoutTime) {
    NotchVoiceEnvelope envelope;
    envelope.advance(0.7, 0, true);
    EXPECT_EQ(envelope, withFloor(0.7));
}

TEST(NotchVoiceEnvelopeTest, AStallCountsATenthOfASecond) {
    NotchVoiceEnvelope stalled = withFloor(0.5);
    NotchVoiceEnvelope capped = withFloor(0.5);
    // The 0.3 s step is capped to 0.1 s, so both envelopes end equal.
    stalled.advance(0.1, 0.3, false);
    capped.advance(0.1, 0.1, false);
    EXPECT_EQ(stalled, capped);
    // 0.5 + (0.1 − 0.5) × min(1, 8 × 0.1)
    EXPECT_DOUBLE_EQ(*capped.floor, 0.18);
    EXPECT_DOUBLE_EQ(capped.phase, 0.1);
}

TEST(NotchVoiceEnvelopeTest, TheFloorFallsFastAndCreepsUpSlowly) {
    NotchVoiceEnvelope falling = withFloor(0.5);
    falling.advance(0.3, 0.05, false);
    // Falling toward 0.3: 8 × 0.05 = 0.4 of the 0.2 gap.
    EXPECT_DOUBLE_EQ(*falling.floor, 0.5 - 0.2 * 0.4);
    NotchVoiceEnvelope creeping = withFloor(0.1);
    creeping.advance(0.9, 0.1, false);
    // Rising toward 0.9: only 0.005 of the 0.8 gap in 0.1 s.
    EXPECT_DOUBLE_EQ(*creeping.floor, 0.1 + 0.8 * 0.005);
}

TEST(NotchVoiceEnvelopeTest, VoiceAttacksAt22AndReleasesAt4Point5) {
    // Level 0.42 over floor 0: target (0.42 − 0.04) / 0.38 = 1 (the floor creeps 0.00042).
    NotchVoiceEnvelope rising = withFloor(0);
    rising.advance(0.42, 0.01, true);
    const double target = (0.42 - 0.42 * 0.0005 - 0.04) / 0.38;
    EXPECT_DOUBLE_EQ(rising.voice, 0.22 * target);
    // Phase runs faster with more voice: the step times (1 + 2.2 × voice).
    EXPECT_DOUBLE_EQ(rising.phase, 0.01 * (1 + 2.2 * rising.voice));

    NotchVoiceEnvelope releasing = withFloor(0, 1);
    releasing.advance(0, 0.1, true);
    // Release moves 4.5 × 0.1 = 0.45 of the way toward 0.
    EXPECT_DOUBLE_EQ(releasing.voice, 1 - 0.45);
}

TEST(NotchVoiceEnvelopeTest, VoiceDecaysWhileNotListeningAndTheFloorStillTracks) {
    NotchVoiceEnvelope envelope = withFloor(0.2, 0.8);
    envelope.advance(0.9, 0.1, false);
    EXPECT_DOUBLE_EQ(envelope.voice, 0.8 * 0.55);
    EXPECT_DOUBLE_EQ(*envelope.floor, 0.2 + 0.7 * 0.005);
}

TEST(NotchVoiceEnvelopeTest, ASteadyNoiseFadesOutOfTheVoice) {
    NotchVoiceEnvelope envelope = withFloor(0);
    // 7200 steps of 1/60 s give two minutes of a steady 0.3.
    for (int frame = 0; frame < 60 * 120; ++frame) envelope.advance(0.3, 1.0 / 60, true);
    EXPECT_NEAR(*envelope.floor, 0.3, 0.01);
    EXPECT_LT(envelope.voice, 0.01);
}

TEST(NotchVoiceEnvelopeTest, ALevelThatIsNotFiniteCountsAsSilence) {
    NotchVoiceEnvelope envelope = withFloor(0.4);
    // A NaN level must leave the same state as a level of 0 and keep the floor finite.
    envelope.advance(std::numeric_limits<double>::quiet_NaN(), 0.1, true);
    NotchVoiceEnvelope silent = withFloor(0.4);
    silent.advance(0, 0.1, true);
    EXPECT_EQ(envelope, silent);
    EXPECT_TRUE(std::isfinite(*envelope.floor));
}

TEST(NotchMotionClockTest, TheFirstFrameCountsNothingAndLaterOnesTheirGap) {
    NotchMotionClock clock;
    EXPECT_EQ(clock.advance(100, 0.5, true), withFloor(0.5));
    NotchVoiceEnvelope expected = withFloor(0.5);
    expected.advance(0.5, 0.0625, true);
    EXPECT_EQ(clock.advance(100.0625, 0.5, true), expected);
    // A resumed timeline after a pause counts at most a tenth of a second.
    expected.advance(0.5, 0.1, true);
    // The gap from 100.0625 to 200 is counted as only 0.1.
    EXPECT_EQ(clock.advance(200, 0.5, true), expected);
}
