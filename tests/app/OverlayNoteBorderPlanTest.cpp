/*
 * Checks when the note border is planned and the rotation angle it follows over time.
 */
#include "app/OverlayNoteBorderPlan.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace quenly;

TEST(OverlayNoteBorderPlanTest, OnlyWhileADailyNoteRecordsOrTranscribes) {
    using P = DictationPhase;
    // A plan exists only in recording and transcribing, and only with the first flag true. The
    // second flag then turns the plan's single field from true to false, and a false first flag
    // gives no plan.
    for (const auto& phase : {P::recording(), P::transcribing()}) {
        EXPECT_EQ(OverlayNoteBorderPlan::resolve(phase, true, false), OverlayNoteBorderPlan{true});
        EXPECT_EQ(OverlayNoteBorderPlan::resolve(phase, true, true), OverlayNoteBorderPlan{false});
        EXPECT_EQ(OverlayNoteBorderPlan::resolve(phase, false, false), std::nullopt);
    }
    for (const auto& phase : {P::preparing(), P::ready(), P::inserted(), P::noteSaved(), P::cancelled(), P::error("x")})
        EXPECT_EQ(OverlayNoteBorderPlan::resolve(phase, true, false), std::nullopt) << int(phase.kind());
}

TEST(OverlayNoteBorderPlanTest, OneTurnEverySevenSeconds) {
    // The angle makes one 360-degree turn every 7 seconds. For example, 1.75 s is a quarter turn
    // (90), 7 s wraps to 0, -1.75 s wraps to 270, and NaN gives 0.
    EXPECT_DOUBLE_EQ(OverlayNoteBorderPlan::timelineAngle(0), 0);
    EXPECT_DOUBLE_EQ(OverlayNoteBorderPlan::timelineAngle(1.75), 90);
    EXPECT_DOUBLE_EQ(OverlayNoteBorderPlan::timelineAngle(7), 0);
    // Even at 7e8 + 3.5 seconds the half turn must hold to within 1e-3 degrees.
    EXPECT_NEAR(OverlayNoteBorderPlan::timelineAngle(7e8 + 3.5), 180, 1e-3);
    EXPECT_DOUBLE_EQ(OverlayNoteBorderPlan::timelineAngle(-1.75), 270);
    EXPECT_EQ(OverlayNoteBorderPlan::timelineAngle(std::numeric_limits<double>::quiet_NaN()), 0);
}
