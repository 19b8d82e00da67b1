/*
 * Checks the text that AppearancePresenter gives for the pill's position, for the overlay style
 * and for transparency. The position text depends on two things: whether a placement has been
 * saved and whether arranging is on. While arranging, a saved placement does not change the text.
 * The transparency test fixes the locale variables, so the percentage is formatted the same way on
 * every machine.
 */
#include "app/AppearancePresenter.hpp"
#include "platform/foundation/Environment.hpp"

#include <gtest/gtest.h>

using namespace quenly;

TEST(AppearancePresenterTest, PillPositionInEachState) {
    using P = PillPositionPresentation;
    const OverlayPlacement placed{10, 20};
    EXPECT_EQ(AppearancePresenter::pillPosition(std::nullopt, false),
              (P{"Centred along the bottom of the screen.", false, "Arrange…"}));
    EXPECT_EQ(AppearancePresenter::pillPosition(placed, false), (P{"Placed where you left it.", true, "Arrange…"}));
    // Tries arranging both with and without a saved placement, since both must give the same
    // instructions, no reset and a Done button.
    for (const auto& placement : {std::optional<OverlayPlacement>{}, std::optional(placed)}) {
        EXPECT_EQ(AppearancePresenter::pillPosition(placement, true),
                  (P{"Drag the pill on screen. It locks onto a guide when you let go nearby, and stays wherever you "
                     "drop it otherwise.",
                     false, "Done"}));
    }
    EXPECT_TRUE(AppearancePresenter::showsPillPosition(OverlayStyle::pill));
    EXPECT_FALSE(AppearancePresenter::showsPillPosition(OverlayStyle::notch));
    EXPECT_EQ(AppearancePresenter::overlayDetail(OverlayStyle::pill),
              "A glass pill with a live waveform, wherever you place it.");
}

TEST(AppearancePresenterTest, TransparencyReadsAsAWholePercentage) {
    // LC_ALL and LC_NUMERIC are unset, so LANG alone decides how numbers are formatted.
    platform::foundation::ScopedEnvironment language{"LANG", "en_US.UTF-8"};
    platform::foundation::ScopedEnvironment all{"LC_ALL", std::nullopt};
    platform::foundation::ScopedEnvironment numeric{"LC_NUMERIC", std::nullopt};
    EXPECT_EQ(AppearancePresenter::transparencyDescription(0.35), "35%");
    // 0.804 must give 80%, so the fraction is shown as a whole percent with no decimals.
    EXPECT_EQ(AppearancePresenter::transparencyDescription(0.804), "80%");
}
