/*
 * Checks which overlay control set appears for a given phase, pause flag and hover flag. It also
 * checks the fill fraction of each control set and the duration derived from a fraction.
 */
#include "app/OverlayControls.hpp"

#include <gtest/gtest.h>

using namespace quenly;

TEST(OverlayControlsTest, ControlSetByPhasePauseAndHover) {
    using P = DictationPhase;
    using C = OverlayControls;
    struct Row {
        P phase;
        bool paused;
        bool hovered;
        std::optional<C> controls;
    };
    // Recording shows paused controls whenever paused, hovered or not, and recording controls only
    // when hovered and not paused. Transcribing shows its controls only when hovered, whatever the
    // pause flag. The other phases show none.
    for (const auto& row : std::vector<Row>{
             {P::recording(), true, false, C::paused},
             {P::recording(), true, true, C::paused},
             {P::recording(), false, true, C::recording},
             {P::recording(), false, false, std::nullopt},
             {P::transcribing(), false, true, C::transcribing},
             {P::transcribing(), true, true, C::transcribing},
             {P::transcribing(), true, false, std::nullopt},
             {P::preparing(), true, true, std::nullopt},
             {P::ready(), false, true, std::nullopt},
             {P::inserted(), false, true, std::nullopt},
             {P::cancelled(), true, true, std::nullopt},
             {P::error("x"), true, true, std::nullopt},
         }) {
        EXPECT_EQ(OverlayControlsRule::resolve(row.phase, row.paused, row.hovered), row.controls)
            << int(row.phase.kind()) << row.paused << row.hovered;
    }
}

TEST(OverlayControlsTest, FillFractionAndItsDuration) {
    // Recording fills half, while paused and transcribing fill fully.
    EXPECT_EQ(OverlayControlsRule::fillFraction(OverlayControls::recording), 0.5);
    EXPECT_EQ(OverlayControlsRule::fillFraction(OverlayControls::paused), 1.0);
    EXPECT_EQ(OverlayControlsRule::fillFraction(OverlayControls::transcribing), 1.0);
    // The fraction maps to seconds, compared exactly: 1 gives 0.17 and 0.5 gives 0.14.
    EXPECT_EQ(OverlayControlsRule::fillDuration(1), 0.17);
    EXPECT_EQ(OverlayControlsRule::fillDuration(0.5), 0.14);
}
