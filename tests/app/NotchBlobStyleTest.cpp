/*
 * Checks how the notch blob's look is derived from the dictation phase, whether recording is
 * paused, the voice level, whether the blob is revealed and whether motion is reduced. It also
 * checks the rim's rotation angle at a given time and the frame rate chosen for each state. Styles
 * compare as whole values, so a mismatch in any field fails.
 */
#include "app/NotchBlobStyle.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace quenly;
using RimColors = NotchBlobStyle::RimColors;

namespace {

struct Case {
    DictationPhase phase;
    bool paused;
    NotchBlobStyle style;
};

}  // namespace

TEST(NotchBlobStyleTest, ByPhaseOnceRevealed) {
    // Voice 0.5 counts only while recording.
    for (const auto& [phase, paused, style] : std::vector<Case>{
             {DictationPhase::preparing(), false, {0.5, 0, 0.3, RimColors::live, 6}},
             {DictationPhase::ready(), false, {0, 0, 0, RimColors::live, 6}},
             {DictationPhase::recording(), false, {4.75, 0.5, 0.8, RimColors::live, 6}},
             {DictationPhase::recording(), true, {0.25, 0, 0.25, RimColors::live, 6}},
             {DictationPhase::transcribing(), false, {1.3, 0, 0.8, RimColors::live, 2.4}},
             {DictationPhase::inserted(), false, {0.6, 0, 0.95, RimColors::accent, 6}},
             {DictationPhase::copied(), false, {0.6, 0, 0.95, RimColors::accent, 6}},
             {DictationPhase::noteSaved(), false, {0.6, 0, 0.95, RimColors::accent, 6}},
             {DictationPhase::cancelled(), false, {0.6, 0, 0.4, RimColors::accent, 6}},
             {DictationPhase::error("x"), false, {0.6, 0, 0.95, RimColors::accent, 6}},
         }) {
        // The voice level of 0.5 changes only the recording rows. Transcribing alone has 2.4 where
        // every other row has 6.
        EXPECT_EQ(NotchBlobStyle::resolve(phase, paused, 0.5, true, false), style)
            << static_cast<int>(phase.kind()) << " paused " << paused;
        // Until revealed nothing moves or glows.
        NotchBlobStyle unrevealed = style;
        // Unrevealed keeps the colours and last value but zeroes the three numeric fields.
        unrevealed.amplitude = unrevealed.swell = unrevealed.rimIntensity = 0;
        EXPECT_EQ(NotchBlobStyle::resolve(phase, paused, 0.5, false, false), unrevealed);
        // Reduce Motion keeps the glow only.
        NotchBlobStyle still = style;
        // Reduce Motion zeroes amplitude and swell but keeps rimIntensity.
        still.amplitude = still.swell = 0;
        EXPECT_EQ(NotchBlobStyle::resolve(phase, paused, 0.5, true, true), still);
    }
}

TEST(NotchBlobStyleTest, TheRimTurnsOncePerPeriodUnlessMotionIsReduced) {
    // The angle is the time's share of the period in degrees, wrapping each period. 1.5 of 6 is a
    // quarter turn, 90, and so is 7.5, which is 1.5 past one full period. 1.2 of 2.4 is 180.
    EXPECT_DOUBLE_EQ(NotchBlobStyle::rimAngle(1.5, 6, false), 90);
    EXPECT_DOUBLE_EQ(NotchBlobStyle::rimAngle(7.5, 6, false), 90);
    EXPECT_DOUBLE_EQ(NotchBlobStyle::rimAngle(1.2, 2.4, false), 180);
    EXPECT_DOUBLE_EQ(NotchBlobStyle::rimAngle(1.5, 6, true), 0);
}

TEST(NotchBlobStyleTest, FrameRateFollowsVoiceAndTranscription) {
    const auto recording = DictationPhase::recording();
    // Recording and transcribing get 60 with the second argument false. Recording with it true,
    // preparing and inserted drop to 30. A false third argument or a true fourth argument stops
    // frames at 0.
    EXPECT_EQ(NotchBlobStyle::frameRate(recording, false, true, false), 60);
    EXPECT_EQ(NotchBlobStyle::frameRate(DictationPhase::transcribing(), false, true, false), 60);
    EXPECT_EQ(NotchBlobStyle::frameRate(recording, true, true, false), 30);
    EXPECT_EQ(NotchBlobStyle::frameRate(DictationPhase::preparing(), false, true, false), 30);
    EXPECT_EQ(NotchBlobStyle::frameRate(DictationPhase::inserted(), false, true, false), 30);
    EXPECT_EQ(NotchBlobStyle::frameRate(recording, false, false, false), 0);
    EXPECT_EQ(NotchBlobStyle::frameRate(recording, false, true, true), 0);
}
