/*
 * Checks that applying a motion plan and a reveal flag publishes collapse, then duration, then the
 * flag. That order lets a subscriber to the flag read the new plan.
 */
#include "app/OverlayPresentationModel.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace quenly;

TEST(OverlayPresentationModelTest, ApplySetsCollapseThenDurationThenRevealed) {
    OverlayPresentationModel model;
    std::vector<std::string> order;
    // The subscriptions are kept in locals for the test's length, and each records its name when
    // notified.
    auto a = model.collapse.subscribe([&](OverlayCollapse) { order.push_back("collapse"); });
    auto b = model.duration.subscribe([&](double) { order.push_back("duration"); });
    auto c = model.isRevealed.subscribe([&](bool) {
        order.push_back("revealed");
        // The plan is in place when the flag changes.
        EXPECT_EQ(model.collapse.value(), OverlayCollapse::quick);
        EXPECT_EQ(model.duration.value(), 0.07);
    });
    model.apply({OverlayCollapse::quick, 0.07}, true);
    EXPECT_EQ(order, (std::vector<std::string>{"collapse", "duration", "revealed"}));
    EXPECT_TRUE(model.isRevealed.value());
}
