/*
 * Tests NotchOverlayController by building it on a coordinator harness with fake screens, pointer,
 * haptics and a fake panel. Each test drives the dictation phases and a manual clock, then checks
 * the panel's frame, visibility and mouse passthrough, and the presentation model's observable
 * flags. On a show the panel appears at once and is revealed only after revealDelay. On a hide it
 * is first unrevealed and then removed after removalDelay, so tests advance by fractions of these
 * delays to land just before and after each step. make() must run first, because panel and
 * controller are null until then.
 */
#include "app/NotchOverlayController.hpp"

#include "app/NotchBubbleLayout.hpp"
#include "tests/app/DictationCoordinatorFakes.hpp"
#include "tests/app/OverlayFakes.hpp"

#include <gtest/gtest.h>

using namespace quenly;
using namespace quenly::testing;
using platform::ui::Point;
using platform::ui::Rect;
using platform::ui::Screen;
using P = DictationPhase;

namespace {

// Both delays are read from the controller, so these tests still hold if the timings change.
constexpr double reveal = NotchOverlayController::revealDelay;
constexpr double removal = NotchOverlayController::removalDelay;
// This screen is listed first in SetUp, and the pointer at (700, 500) lies inside its 1512 by 982
// frame, so the overlay lands here.
const Screen notched{{{0, 0}, {1512, 982}}, {{0, 0}, {1512, 950}}, 32, 663.0, 663.0};
// This screen starts at x 1512, to the right of the notched screen, so a pointer at x 2000 falls
// on it.
const Screen external{{{1512, 0}, {2560, 1440}}, {{1512, 0}, {2560, 1415}}};
const NotchGeometry housing{{186, 32}, 756, 982, true};

class NotchOverlayControllerTest : public ::testing::Test {
protected:
    CoordinatorHarness h;
    std::shared_ptr<FakeScreens> screens = std::make_shared<FakeScreens>();
    std::shared_ptr<FakePointer> pointer = std::make_shared<FakePointer>();
    std::shared_ptr<FakeHaptics> haptics = std::make_shared<FakeHaptics>();
    // Borrowed view of the panel whose ownership make() hands to the controller; it stays usable
    // only while the controller lives.
    FakeOverlayPanel* panel = nullptr;
    std::unique_ptr<NotchOverlayController> controller;
    // These counts come from isPanelVisible changes after countContent subscribes. Removals stays
    // 0 when the view is kept across a hide.
    int installs = 0;
    int removals = 0;
    // Holding the subscription keeps the counting callback live for the rest of the test.
    platform::runtime::Subscription contentCount;

    void SetUp() override {
        screens->list = {notched, external};
        pointer->at = {700, 500};
    }
    // The style is set before construction so the controller starts with it. The panel shares the
    // harness clock, so its timestamps line up with advance().
    void make(OverlayStyle style = OverlayStyle::notch) {
        h.settings->setOverlayStyle(style);
        auto owned = std::make_unique<FakeOverlayPanel>(h.executor.clock());
        panel = owned.get();
        controller = std::make_unique<NotchOverlayController>(
            *h.coordinator, OverlayServices{h.executor, screens, pointer, [] { return false; },
                                            std::make_shared<FakeAnnouncer>(), haptics, std::move(owned), {}});
    }
    NotchPresentationModel& presentation() { return controller->presentation(); }
    void run() { h.executor.runUntilIdle(); }
    void advance(double seconds) { h.executor.advance(seconds); }
    // Moving the coordinator out of preparing into ready is what makes the controller begin its
    // hide.
    void makeModelReady() {
        h.coordinator->prepareModel();
        run();
        ASSERT_EQ(h.coordinator->phase(), P::ready());
    }
    void startRecording() {
        h.startRecording();
        ASSERT_EQ(h.coordinator->phase(), P::recording());
    }
    void countContent() {
        contentCount = presentation().isPanelVisible.subscribe([this](bool visible) { visible ? ++installs : ++removals; });
    }
    // Recomputes the bubble from the same inputs the controller reads, so pointer positions follow
    // the current phase, reveal state and notch geometry.
    Rect bubble() {
        return NotchBubbleLayout::bubbleRect(presentation().isRevealed.value(), h.coordinator->phase(),
                                             h.coordinator->cancellationConfirmation(), presentation().notch.value());
    }
    // The centre of the current bubble, a point the hover tick should report as hovered.
    void pointIntoBubble() { pointer->at = {bubble().midX(), bubble().midY()}; }
};

}  // namespace

TEST_F(NotchOverlayControllerTest, ThePillStyleNeverShowsIt) {
    make(OverlayStyle::pill);
    makeModelReady();
    startRecording();
    advance(1);
    EXPECT_FALSE(panel->shown);
    EXPECT_FALSE(presentation().isPanelVisible.value());
    // Chosen during the dictation it shows at once; switched back it goes.
    h.settings->setOverlayStyle(OverlayStyle::notch);
    // A style switch takes effect at once while a dictation is active; the panel shows without
    // waiting for the clock.
    EXPECT_TRUE(panel->shown);
    advance(reveal);
    EXPECT_TRUE(presentation().isRevealed.value());
    h.settings->setOverlayStyle(OverlayStyle::pill);
    EXPECT_FALSE(presentation().isRevealed.value());
    advance(removal);
    EXPECT_FALSE(panel->shown);
}

TEST_F(NotchOverlayControllerTest, HangsFromTheNotchUnderThePointerAndRevealsAFrameLater) {
    make();
    ASSERT_EQ(h.coordinator->phase(), P::preparing());
    EXPECT_TRUE(panel->shown);
    EXPECT_EQ(panel->contentInstalled, true);
    // Worked check: 549 + 414 / 2 = 756 and 866 + 116 = 982, so the frame is centred on x 756 and
    // its top edge meets the notched screen's height of 982.
    EXPECT_EQ(panel->frameValue, (Rect{{549, 866}, {414, 116}}));
    EXPECT_EQ(presentation().notch.value(), housing);
    EXPECT_TRUE(presentation().isPanelVisible.value());
    EXPECT_FALSE(presentation().isRevealed.value());
    // 0.9 and then a further 0.2 of the delay straddle it: not yet revealed at 90%, revealed at
    // 110%.
    advance(reveal * 0.9);
    EXPECT_FALSE(presentation().isRevealed.value());
    advance(reveal * 0.2);
    EXPECT_TRUE(presentation().isRevealed.value());
}

TEST_F(NotchOverlayControllerTest, ReadyRemovesThePanelAfterTheBubbleIsBackIn) {
    make();
    advance(reveal);
    makeModelReady();
    EXPECT_FALSE(presentation().isRevealed.value());
    EXPECT_TRUE(panel->shown);
    // At 95% of removalDelay the panel is still shown; at 105% it is gone and its content is
    // uninstalled.
    advance(removal * 0.95);
    EXPECT_TRUE(panel->shown);
    advance(removal * 0.1);
    EXPECT_FALSE(panel->shown);
    EXPECT_FALSE(presentation().isPanelVisible.value());
    EXPECT_EQ(panel->contentInstalled, false);
}

TEST_F(NotchOverlayControllerTest, AShowDuringTheHideKeepsTheViewAndRevealsAgain) {
    make();
    advance(reveal);
    makeModelReady();
    countContent();
    advance(removal / 2);
    pointer->at = {2000, 700};  // a later show may move to another screen
    startRecording();
    EXPECT_TRUE(panel->shown);
    // With the pointer at x 2000 the geometry moves to the external screen, whose horizontal
    // middle is 1512 + 2560 / 2 = 2792.
    EXPECT_EQ(presentation().notch.value(), (NotchGeometry{{186, 26}, 2792, 1440, false}));
    advance(removal);
    EXPECT_TRUE(panel->shown);
    EXPECT_EQ(panel->contentInstalled, true);
    // No isPanelVisible change fired, so the content was never torn down and installed again
    // during the interrupted hide.
    EXPECT_EQ(removals, 0);
    EXPECT_TRUE(presentation().isRevealed.value());
}

TEST_F(NotchOverlayControllerTest, AShowWhileShownOnlyCountsTheLifecycle) {
    make();
    makeModelReady();
    advance(removal);
    startRecording();
    advance(reveal);
    const auto fronts = panel->orderedFrontAt.size();
    const auto lifecycle = controller->lifecycle();
    pointer->at = {2000, 700};
    // Keeps the transcription pending so the phase stays transcribing while the checks run.
    h.engine->transcriptions.holds = true;
    h.toggle();
    run();
    ASSERT_EQ(h.coordinator->phase(), P::transcribing());
    // The phase change raises lifecycle by one but orders nothing to the front. It also keeps the
    // notched screen's geometry even though the pointer has moved.
    EXPECT_EQ(controller->lifecycle(), lifecycle + 1);
    EXPECT_EQ(panel->orderedFrontAt.size(), fronts);
    EXPECT_EQ(presentation().notch.value(), housing);
    EXPECT_TRUE(presentation().isRevealed.value());
}

TEST_F(NotchOverlayControllerTest, AnUnrevealedPanelReportsNoHoverAndIgnoresClicks) {
    make(OverlayStyle::pill);
    makeModelReady();
    startRecording();
    pointer->at = {756, 970};  // under the notch
    h.settings->setOverlayStyle(OverlayStyle::notch);
    // Before the reveal, hover reads false and the panel lets clicks through, even with the
    // pointer under the notch.
    advance(NotchOverlayController::hoverInterval * 0.3);
    EXPECT_FALSE(presentation().isRevealed.value());
    EXPECT_FALSE(presentation().isHovered.value());
    EXPECT_TRUE(panel->ignores);
}

TEST_F(NotchOverlayControllerTest, TakesTheMouseOnlyOverTheBubbleWhileRecordingOrTranscribing) {
    make();
    advance(reveal);
    pointIntoBubble();
    advance(NotchOverlayController::hoverInterval);
    EXPECT_TRUE(presentation().isHovered.value());
    // Hover is reported while preparing, yet the panel still ignores the mouse in that phase.
    EXPECT_TRUE(panel->ignores) << "preparing";

    makeModelReady();
    startRecording();
    advance(reveal);
    pointIntoBubble();
    advance(NotchOverlayController::hoverInterval);
    EXPECT_TRUE(presentation().isHovered.value());
    EXPECT_FALSE(panel->ignores) << "recording";
    h.coordinator->pauseRecording();
    EXPECT_FALSE(panel->ignores) << "paused";

    // One point left of the bubble counts as outside, so after one tick both hover and mouse
    // capture drop.
    pointer->at = {bubble().minX() - 1, bubble().midY()};
    advance(NotchOverlayController::hoverInterval);
    EXPECT_FALSE(presentation().isHovered.value());
    EXPECT_TRUE(panel->ignores);
}

TEST_F(NotchOverlayControllerTest, AStillPointerWritesNothing) {
    make();
    makeModelReady();
    startRecording();
    advance(reveal);
    pointIntoBubble();
    advance(NotchOverlayController::hoverInterval);
    ASSERT_FALSE(panel->ignores);
    int hoverWrites = 0;
    const auto subscription = presentation().isHovered.subscribe([&](bool) { ++hoverWrites; });
    const int flagWrites = panel->mouseFlagWrites;
    // A hundred ticks with an unmoved pointer must rewrite neither the panel's mouse flag nor the
    // hover value.
    advance(NotchOverlayController::hoverInterval * 100);
    EXPECT_EQ(panel->mouseFlagWrites, flagWrites);
    EXPECT_EQ(hoverWrites, 0);
}

TEST_F(NotchOverlayControllerTest, WithoutAScreenThePreviousPlaceStays) {
    make();
    advance(reveal);
    makeModelReady();
    advance(removal);
    // With no screens and no main index the show keeps the last frame and geometry, and the reveal
    // still follows.
    screens->list.clear();
    screens->mainIndex.reset();
    startRecording();
    EXPECT_TRUE(panel->shown);
    EXPECT_EQ(panel->frameValue, (Rect{{549, 866}, {414, 116}}));
    EXPECT_EQ(presentation().notch.value(), housing);
    advance(reveal + NotchOverlayController::hoverInterval);
    EXPECT_TRUE(presentation().isRevealed.value());
}

// Releasing the controller right after make leaves the reveal and hover tasks queued; advancing
// the clock fires them.
TEST_F(NotchOverlayControllerTest, TasksOfAReleasedControllerDoNothing) {
    make();
    controller.reset();
    // The pending reveal and hover tick find it gone (a touch would be a use after free).
    advance(1);
}
