/*
 * Checks the collapse style and duration planned for showing and hiding the overlay, with and
 * without reduce motion.
 */
#include "app/OverlayMotionPlan.hpp"

#include <gtest/gtest.h>

using namespace quenly;

TEST(OverlayMotionPlanTest, PlansByReduceMotion) {
    using C = OverlayCollapse;
    using P = DictationPhase;
    struct Row {
        OverlayMotionPlan plan;
        OverlayMotionPlan expected;
    };
    // With reduce motion the rows fade for 0.08 seconds, except cancelling, which keeps 0.07.
    // Without it, showing is a 0.18 genie, cancelling hides with a 0.07 quick collapse, and the
    // other hidden phases use a 0.12 genie.
    for (const auto& [plan, expected] : std::vector<Row>{
             {OverlayMotionPlan::show(false), {C::genie, 0.18}},
             {OverlayMotionPlan::show(true), {C::fade, 0.08}},
             {OverlayMotionPlan::hide(P::inserted(), false), {C::genie, 0.12}},
             {OverlayMotionPlan::hide(P::error("x"), false), {C::genie, 0.12}},
             {OverlayMotionPlan::hide(P::ready(), true), {C::fade, 0.08}},
             {OverlayMotionPlan::hide(P::cancelled(), false), {C::quick, 0.07}},
             {OverlayMotionPlan::hide(P::cancelled(), true), {C::fade, 0.07}},
         }) {
        EXPECT_EQ(plan, expected);
    }
}
