#include "app/ui/MenuBarCoverButton.hpp"
#include "app/ui/SoundArtwork.hpp"
#include "tests/app/ui/UiTestSupport.hpp"

#include <gtest/gtest.h>

using namespace quenly;
using namespace quenly::testing;

namespace {

class MenuBarCoverButtonTest : public UiTest {};

// A cover without a frame clock is copied from a picture of its artwork: the same pixels as the
// artwork drawn itself, for the cover it was last given.
TEST_F(MenuBarCoverButtonTest, AStillCoverDrawsItsArtworkAndFollowsANewCover) {
    MenuBarCoverButton button(34);
    button.setCover(SoundArtworkPalette::forID("noise-pink"), "water.waves", false);
    SoundArtwork pink(SoundArtworkPalette::forID("noise-pink"), "water.waves", nullptr);
    pink.resize(button.size());
    EXPECT_EQ(largestChannelDifference(drawnAlone(button), drawnAlone(pink)), 0);

    button.setCover(SoundArtworkPalette::forID("noise-white"), "sparkles", false);
    SoundArtwork white(SoundArtworkPalette::forID("noise-white"), "sparkles", nullptr);
    white.resize(button.size());
    EXPECT_EQ(largestChannelDifference(drawnAlone(button), drawnAlone(white)), 0);
    EXPECT_GT(largestChannelDifference(drawnAlone(white), drawnAlone(pink)), 0);
}

}  // namespace
