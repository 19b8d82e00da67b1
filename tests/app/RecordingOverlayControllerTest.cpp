/*
 * Drives RecordingOverlayController through a CoordinatorHarness with fake screens, pointer,
 * announcer, haptics and panels, all on the harness's virtual clock. The fixture builds the
 * controller only when make is called, so a test can first reach a coordinator phase or change
 * settings and then see how a fresh controller presents it. Tests cover when the panel is shown
 * and revealed, and which collapse and duration each hide uses. They also cover the hover zones
 * that decide whether the panel takes the mouse, spoken announcements, and the choice of screen.
 * Arranging mode is covered too, where dragging snaps to guides and the drop is saved as a
 * placement.
 */
#include "app/RecordingOverlayController.hpp"

#include "tests/app/DictationCoordinatorFakes.hpp"
#include "tests/app/OverlayFakes.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

using namespace quenly;
using namespace quenly::testing;
using platform::ui::Point;
using platform::ui::Rect;
using P = DictationPhase;
using Kind = DictationPhase::Kind;

namespace {

// One display frame at 60 Hz; the reveal follows ordering the panel front by exactly this long.
constexpr double frame = 1.0 / 60;
// The geometry default on the 1440 by 875 main screen: centred across the 1222 points of free
// room, 28 points from the min edge.
const Point defaultOrigin{611, 28};

// Public, so that a test can run several fixtures of its own side by side.
class RecordingOverlayControllerTest : public ::testing::Test {
public:
    CoordinatorHarness h;
    std::shared_ptr<FakeScreens> screens = std::make_shared<FakeScreens>();
    std::shared_ptr<FakePointer> pointer = std::make_shared<FakePointer>();
    std::shared_ptr<FakeAnnouncer> announcer = std::make_shared<FakeAnnouncer>();
    std::shared_ptr<FakeHaptics> haptics = std::make_shared<FakeHaptics>();
    bool reduces = false;
    // Raw views of panels that the controller owns. They stay valid only while the controller
    // lives, and guides stays null until arranging first asks the factory for a guide panel.
    FakeOverlayPanel* panel = nullptr;
    FakeGuidePanel* guides = nullptr;
    std::unique_ptr<RecordingOverlayController> controller;

    // Ownership of the panel moves into the controller. The lambdas capture this, so reduces can
    // be flipped at any time, and the fixture must outlive the controller it holds.
    void make() {
        auto owned = std::make_unique<FakeOverlayPanel>(h.executor.clock());
        panel = owned.get();
        controller = std::make_unique<RecordingOverlayController>(
            *h.coordinator, OverlayServices{h.executor, screens, pointer, [this] { return reduces; }, announcer,
                                            haptics, std::move(owned), [this](PillGuideModel&) {
                                                auto made = std::make_unique<FakeGuidePanel>();
                                                guides = made.get();
                                                return made;
                                            }});
    }
    OverlayPresentationModel& presentation() { return controller->presentation(); }
    double now() { return h.time(); }
    void run() { h.executor.runUntilIdle(); }

    void makeModelReady() {
        h.coordinator->prepareModel();
        run();
        ASSERT_EQ(h.coordinator->phase(), P::ready());
    }
    void startRecording() {
        h.startRecording();
        ASSERT_EQ(h.coordinator->phase(), P::recording());
    }
    // The second toggle commits; the fake engine answers at once and the text is inserted.
    void commit() {
        h.toggle();
        run();
    }
    void arrange(bool on) { h.settings->isArrangingPill().set(on); }
    // Virtual time moves in small steps until the coordinator is ready again.
    void advanceUntilReady() {
        // At most 1000 steps of 1 ms, or one virtual second, before the assertion reports that
        // ready was never reached.
        for (int step = 0; step < 1000 && h.coordinator->phase() != P::ready(); ++step) h.executor.advance(0.001);
        ASSERT_EQ(h.coordinator->phase(), P::ready());
    }
    // The pointer at a point of the panel, counted from its bottom-left corner.
    void pointAt(double x, double y) {
        pointer->at = {panel->frame().minX() + x, panel->frame().minY() + y};
        // Advancing one hover interval lets the controller's poll sample the new pointer position
        // before the test reads isHovered.
        h.executor.advance(RecordingOverlayController::hoverInterval);
    }
    std::optional<OverlayPlacement> storedPlacement() {
        // Reads what the controller saved under pillPlacement; if nothing is stored, no drop has
        // been saved.
        const auto data = h.defaults->data("pillPlacement");
        if (!data) return std::nullopt;
        return OverlayPlacement::decoded(*data);
    }
};

// Each way into a phase, from a controller made at launch (the model still preparing).
struct Reach {
    const char* name;
    Kind kind;
    std::function<void(RecordingOverlayControllerTest&)> go;
};

}  // namespace

// TestBody is pure virtual in ::testing::Test, so this empty override lets a test build extra
// fixtures as local objects, one per reach.
class RecordingOverlayControllerVisibility : public RecordingOverlayControllerTest {
public:
    void TestBody() override {}
    static std::vector<Reach> reaches() {
        return {
            {"preparing", Kind::preparing, [](auto&) {}},
            {"ready", Kind::ready, [](auto& t) { t.makeModelReady(); }},
            {"recording", Kind::recording,
             [](auto& t) {
                 t.makeModelReady();
                 t.startRecording();
             }},
            {"transcribing", Kind::transcribing,
             [](auto& t) {
                 t.makeModelReady();
                 // Holding the transcription keeps the coordinator in transcribing after the
                 // commit, instead of moving on to inserted.
                 t.h.engine->transcriptions.holds = true;
                 t.startRecording();
                 t.commit();
             }},
            {"inserted", Kind::inserted,
             [](auto& t) {
                 t.makeModelReady();
                 t.startRecording();
                 t.commit();
             }},
            {"cancelled", Kind::cancelled,
             [](auto& t) {
                 t.makeModelReady();
                 t.startRecording();
                 t.h.coordinator->cancelActiveDictation();
             }},
            {"error", Kind::error,
             [](auto& t) {
                 // A failing preparation is the path into the error phase.
                 t.h.engine->preparations.error = std::make_exception_ptr(std::runtime_error("model missing"));
                 t.h.coordinator->prepareModel();
                 t.run();
             }},
        };
    }
};

TEST_F(RecordingOverlayControllerTest, VisibilityByPhaseAndStyle) {
    for (const auto style : {OverlayStyle::pill, OverlayStyle::notch}) {
        for (const auto& reach : RecordingOverlayControllerVisibility::reaches()) {
            RecordingOverlayControllerVisibility t;
            t.h.settings->setOverlayStyle(style);
            t.make();
            reach.go(t);
            // Long enough for a reveal one frame later, or for a hide of up to 0.12 seconds, to
            // finish before the checks.
            t.h.executor.advance(0.15);
            ASSERT_EQ(t.h.coordinator->phase().kind(), reach.kind) << reach.name;
            // Only the pill style shows the panel, and it hides in ready; the notch style never
            // shows the panel or installs its content.
            const bool shows = style == OverlayStyle::pill && reach.kind != Kind::ready;
            EXPECT_EQ(t.panel->shown, shows) << reach.name << " " << rawValue(style);
            EXPECT_EQ(t.presentation().isRevealed.value(), shows) << reach.name;
            EXPECT_EQ(t.panel->contentInstalled, style == OverlayStyle::pill);
        }
    }
}

TEST_F(RecordingOverlayControllerTest, ShownAtLaunchWhileTheModelPrepares) {
    make();
    EXPECT_TRUE(panel->shown);
    // The panel is 218 by 60 at the geometry default origin.
    EXPECT_EQ(panel->frame(), (Rect{defaultOrigin, {218, 60}}));
    EXPECT_EQ(panel->contentInstalled, true);
    EXPECT_TRUE(announcer->spoken.empty());
}

TEST_F(RecordingOverlayControllerTest, RevealsOneFrameAfterOrderingFrontWithThePlanSetFirst) {
    for (const bool reduce : {false, true}) {
        RecordingOverlayControllerVisibility t;
        t.reduces = reduce;
        // The model is made ready before make, so the controller starts in ready with the panel
        // hidden.
        t.makeModelReady();
        t.make();
        std::vector<std::string> log;
        auto a = t.presentation().collapse.subscribe([&](OverlayCollapse) { log.push_back("collapse"); });
        auto b = t.presentation().duration.subscribe([&](double) { log.push_back("duration"); });
        auto c = t.presentation().isRevealed.subscribe(
            [&](bool revealed) { log.push_back(revealed ? "revealed" : "collapsed"); });
        // One second lets any earlier change settle, so only the recording's show is timed.
        t.h.executor.advance(1);
        t.startRecording();
        const double shownAt = t.now();
        EXPECT_EQ(t.panel->orderedFrontAt, std::vector<double>{shownAt});
        EXPECT_EQ(t.presentation().collapse.value(), reduce ? OverlayCollapse::fade : OverlayCollapse::genie);
        // Showing takes 0.18 seconds with genie, or 0.08 seconds with fade when motion is reduced.
        EXPECT_EQ(t.presentation().duration.value(), reduce ? 0.08 : 0.18);
        t.h.executor.advance(frame * 0.99);
        EXPECT_FALSE(t.presentation().isRevealed.value());
        // 0.99 of a frame is not enough; the reveal lands at exactly one frame.
        t.h.executor.advance(frame * 0.01);
        EXPECT_TRUE(t.presentation().isRevealed.value());
        // The log shows the plan's collapse and duration written before each isRevealed change, so
        // a subscriber sees the plan before the state it animates.
        EXPECT_EQ(log, (std::vector<std::string>{"collapse", "duration", "collapsed", "collapse", "duration", "revealed"}));
    }
}

TEST_F(RecordingOverlayControllerTest, HidePlansOrderThePanelOutWhenTheirAnimationEnds) {
    struct Row {
        const char* name;
        bool reduce;
        bool cancel;
        OverlayCollapse collapse;
        double duration;
    };
    for (const auto& row : std::vector<Row>{{"inserted", false, false, OverlayCollapse::genie, 0.12},
                                            {"inserted, reduced", true, false, OverlayCollapse::fade, 0.08},
                                            {"cancelled", false, true, OverlayCollapse::quick, 0.07},
                                            {"cancelled, reduced", true, true, OverlayCollapse::fade, 0.07}}) {
        RecordingOverlayControllerVisibility t;
        t.reduces = row.reduce;
        t.makeModelReady();
        t.make();
        t.startRecording();
        t.h.executor.advance(0.5);
        // Both branches of a conditional expression must have the same type, so the cancel call is
        // cast to void to match commit.
        row.cancel ? void(t.h.coordinator->cancelActiveDictation()) : t.commit();
        t.advanceUntilReady();
        t.h.executor.advance(1);
        ASSERT_EQ(t.h.phases.back().phase, P::ready()) << row.name;
        const double readyAt = t.h.phases.back().at;
        ASSERT_EQ(t.panel->orderedOutAt.size(), 1u) << row.name;
        // The panel is ordered out once, exactly when a hide of the row's duration ends after the
        // return to ready.
        EXPECT_NEAR(t.panel->orderedOutAt[0], readyAt + row.duration, 1e-9) << row.name;
        EXPECT_EQ(t.presentation().collapse.value(), row.collapse) << row.name;
        EXPECT_FALSE(t.presentation().isRevealed.value());
    }
}

TEST_F(RecordingOverlayControllerTest, AShowDuringTheHideKeepsThePanel) {
    makeModelReady();
    make();
    startRecording();
    h.executor.advance(0.5);
    commit();
    advanceUntilReady();
    // 0.05 seconds is inside the 0.12-second genie hide that follows an insertion, so the new show
    // arrives before the panel would be ordered out.
    h.executor.advance(0.05);
    startRecording();
    h.executor.advance(1);
    EXPECT_TRUE(panel->orderedOutAt.empty());
    EXPECT_TRUE(panel->shown);
    EXPECT_TRUE(presentation().isRevealed.value());
}

TEST_F(RecordingOverlayControllerTest, TwoShowsWithinAFrameRevealOnce) {
    make();
    std::vector<double> reveals;
    auto watch = presentation().isRevealed.subscribe([&](bool revealed) {
        if (revealed) reveals.push_back(now());
    });
    // The launch show is still waiting for its frame when the recording's show arrives half a
    // frame later. The wait restarts, giving a single reveal one frame after the second show.
    h.executor.advance(frame / 2);
    startRecording();
    const double secondShow = now();
    h.executor.advance(1);
    ASSERT_EQ(reveals.size(), 1u);
    EXPECT_NEAR(reveals[0], secondShow + frame, 1e-9);
}

TEST_F(RecordingOverlayControllerTest, CompactHoverZone) {
    makeModelReady();
    make();
    startRecording();
    struct Row {
        Point at;
        bool hovered;
    };
    // The rows probe both edges of the compact zone. By these results it runs from 20 to just
    // under 198 across and from 24 to just under 44 up, with the lower edges included.
    for (const auto& [at, hovered] : std::vector<Row>{{{20, 24}, true},
                                                      {{197.9, 43.9}, true},
                                                      {{109, 30}, true},
                                                      {{19.9, 30}, false},
                                                      {{198, 30}, false},
                                                      {{109, 44}, false},
                                                      {{109, 23.9}, false},
                                                      {{10, 10}, false}}) {
        // The pointer is moved away first, so each row starts from a pill that is not hovered.
        pointAt(-100, -100);
        ASSERT_FALSE(presentation().isHovered.value());
        pointAt(at.x, at.y);
        EXPECT_EQ(presentation().isHovered.value(), hovered) << at.x << ", " << at.y;
        // Outside the zone the panel ignores the mouse, so clicks pass to whatever lies beneath
        // it.
        EXPECT_EQ(panel->ignores, !hovered) << at.x << ", " << at.y;
    }
}

TEST_F(RecordingOverlayControllerTest, TheExpandedPillKeepsThePointerOnItsWholeGlass) {
    makeModelReady();
    make();
    startRecording();
    pointAt(109, 30);
    ASSERT_TRUE(presentation().isHovered.value());
    // Once hovered, the zone widens to the whole glass: 8 to just under 210 across and 8 to just
    // under 52 up.
    pointAt(8, 8);
    EXPECT_TRUE(presentation().isHovered.value());
    pointAt(209.9, 51.9);
    EXPECT_TRUE(presentation().isHovered.value());
    pointAt(7.9, 30);
    EXPECT_FALSE(presentation().isHovered.value());
    EXPECT_TRUE(panel->ignores);

    // A paused recording is expanded without the pointer.
    h.coordinator->pauseRecording();
    run();
    ASSERT_TRUE(h.coordinator->isRecordingPaused());
    pointAt(8, 8);
    EXPECT_TRUE(presentation().isHovered.value());
    // 8, 8 is outside the compact zone, so this hover and the taken mouse come from the paused
    // recording's expanded state.
    EXPECT_FALSE(panel->ignores);
}

TEST_F(RecordingOverlayControllerTest, TakesTheMouseOnlyWhileRecordingOrTranscribing) {
    for (const auto& reach : RecordingOverlayControllerVisibility::reaches()) {
        // Ready is skipped because the panel is hidden there.
        if (reach.kind == Kind::ready) continue;
        RecordingOverlayControllerVisibility t;
        t.make();
        reach.go(t);
        t.pointAt(109, 30);
        ASSERT_EQ(t.h.coordinator->phase().kind(), reach.kind) << reach.name;
        EXPECT_TRUE(t.presentation().isHovered.value()) << reach.name;
        const bool takes = reach.kind == Kind::recording || reach.kind == Kind::transcribing;
        // Every shown phase reports the hover, but only recording and transcribing let the panel
        // take the mouse.
        EXPECT_EQ(t.panel->ignores, !takes) << reach.name;
    }
}

TEST_F(RecordingOverlayControllerTest, AStillPointerWritesNothing) {
    makeModelReady();
    make();
    startRecording();
    pointAt(109, 30);
    ASSERT_TRUE(presentation().isHovered.value());
    int hoverWrites = 0;
    auto watch = presentation().isHovered.subscribe([&](bool) { ++hoverWrites; });
    const int flagWrites = panel->mouseFlagWrites;
    // A hundred polls at the same pointer position must write neither the hover flag nor the
    // panel's mouse flag.
    for (int tick = 0; tick < 100; ++tick) h.executor.advance(RecordingOverlayController::hoverInterval);
    EXPECT_EQ(hoverWrites, 0);
    EXPECT_EQ(panel->mouseFlagWrites, flagWrites);
}

TEST_F(RecordingOverlayControllerTest, HoverPollingRunsOnlyWhileShown) {
    makeModelReady();
    make();
    startRecording();
    h.executor.advance(0.5);
    h.coordinator->cancelActiveDictation();
    // Five seconds lets the cancel hide finish; after that the pointer on the pill's old spot
    // leaves isHovered false.
    h.executor.advance(5);
    pointAt(109, 30);
    EXPECT_FALSE(presentation().isHovered.value());
    EXPECT_FALSE(panel->shown);
}

TEST_F(RecordingOverlayControllerTest, AnnouncesPhasesAndCancelPromptsWhateverTheStyle) {
    // The notch style shows no panel, yet announcements still go out.
    h.settings->setOverlayStyle(OverlayStyle::notch);
    make();
    h.engine->preparations.error = std::make_exception_ptr(std::runtime_error("model missing"));
    h.coordinator->prepareModel();
    run();
    ASSERT_EQ(h.coordinator->phase().kind(), Kind::error);
    const std::string message = h.coordinator->phase().message();
    // Ten seconds pass in the error phase before the model is prepared again.
    h.executor.advance(10);
    h.engine->preparations.error = nullptr;
    h.coordinator->prepareModel();
    run();
    startRecording();
    h.coordinator->requestCancellation(CancellationConfirmationSource::keyboard());
    h.coordinator->requestCancellation(CancellationConfirmationSource::keyboard());
    h.executor.advance(0.3);
    h.coordinator->requestCancellation(CancellationConfirmationSource::keyboard());
    h.executor.advance(1);
    // Three cancellation requests produce a single prompt and then the cancellation, after the
    // error message and the recording's announcement.
    EXPECT_EQ(announcer->spoken,
              (std::vector<std::string>{message, "Listening", "Press Escape again to cancel", "Dictation cancelled"}));
    EXPECT_FALSE(panel->shown);
}

TEST_F(RecordingOverlayControllerTest, OpensOnTheScreenUnderThePointer) {
    // The second screen lies left of the main one and has a frame and a shorter visible area; its
    // origin uses the left edge and the y of 100.
    screens->list.push_back({{{-1920, 100}, {1920, 1080}}, {{-1920, 100}, {1920, 1050}}});
    pointer->at = {-500, 500};
    make();
    // At launch the panel opens on the screen under the pointer, at that screen's default origin.
    EXPECT_EQ(panel->frame().origin, (Point{-1069, 128}));
    h.settings->setPillPlacement(OverlayPlacement{0, 1});
    makeModelReady();
    h.executor.advance(1);
    // The main screen's min edge holds the pointer; the other screen's max edge does not.
    pointer->at = {0, 500};
    startRecording();
    // Placement {0, 1} on the main screen puts x at the min edge and y at the full 815 of free
    // room, and the panel keeps its size.
    EXPECT_EQ(panel->frame().origin, (Point{0, 815}));
    EXPECT_EQ(panel->frame().size, (platform::ui::Size{218, 60}));
}

TEST_F(RecordingOverlayControllerTest, WithoutAScreenThePanelKeepsItsOrigin) {
    screens->list.clear();
    screens->mainIndex.reset();
    make();
    EXPECT_TRUE(panel->shown);
    // With no screen the frame keeps a zero origin and its 218 by 60 size.
    EXPECT_EQ(panel->frame(), (Rect{{0, 0}, {218, 60}}));
    // Arranging finds no screen either: nothing is shown for it.
    makeModelReady();
    h.executor.advance(1);
    arrange(true);
    EXPECT_EQ(controller->arrangement(), std::nullopt);
    EXPECT_EQ(guides, nullptr);
}

// ---- Arranging ----

TEST_F(RecordingOverlayControllerTest, ArrangingShowsTheGuidesAndRevealsThePill) {
    h.settings->setWaveformPalette(WaveformPalette::mint);
    makeModelReady();
    make();
    arrange(true);
    ASSERT_NE(guides, nullptr);
    ASSERT_EQ(guides->presented.size(), 1u);
    // The guides are presented over the whole main-screen frame in the chosen palette.
    EXPECT_EQ(guides->presented[0].first, (Rect{{0, 0}, {1440, 875}}));
    EXPECT_EQ(guides->presented[0].second, WaveformPalette::mint);
    const auto& model = controller->guideModel();
    ASSERT_EQ(model.points.value().size(), 13u);
    // Guide points here are panel centres, with y counted down from the top. Guide 0 at {28, 28}
    // becomes 28 + 109 = 137 and 875 − (28 + 30) = 817. Guide 7 at {611, 787} becomes 720 and 58.
    EXPECT_EQ(model.points.value()[0], (Point{137, 817}));
    EXPECT_EQ(model.points.value()[2], (Point{720, 817}));
    EXPECT_EQ(model.points.value()[7], (Point{720, 58}));
    // The glass is the panel less 8 points on each side, the same area as the expanded hover zone.
    EXPECT_EQ(model.glassSize.value(), (platform::ui::Size{202, 44}));
    EXPECT_EQ(model.activeIndex.value(), std::nullopt);
    EXPECT_TRUE(presentation().isArranging.value());
    EXPECT_TRUE(panel->shown);
    // While arranging, the panel takes the mouse so the pill can be dragged.
    EXPECT_FALSE(panel->ignores);
    h.executor.advance(frame);
    EXPECT_TRUE(presentation().isRevealed.value());
    // No hover polling while arranging.
    pointAt(-100, -100);
    EXPECT_FALSE(panel->ignores);
}

TEST_F(RecordingOverlayControllerTest, DraggingSnapsWithOneTickPerNewGuideAndSavesTheDrop) {
    makeModelReady();
    make();
    arrange(true);
    h.executor.advance(1);
    // The first dragChanged of a drag records the pointer and panel at its start; each later call
    // moves the panel by the pointer's offset from that start.
    const auto drag = [&](double x, double y) {
        pointer->at = {x, y};
        presentation().dragChanged();
    };
    drag(720, 58);  // on the pill, which rests on the bottom-centre guide
    EXPECT_EQ(controller->guideModel().activeIndex.value(), 2u);
    EXPECT_EQ(haptics->alignments, 1);
    drag(730, 60);  // within reach: still snapped
    EXPECT_EQ(panel->frame().origin, defaultOrigin);
    EXPECT_EQ(haptics->alignments, 1);
    drag(820, 58);  // out of reach of every guide
    // The panel moved 100 points right of where it started (611 + 100 = 711), beyond the 44-point
    // reach, so no guide is active and no tick plays.
    EXPECT_EQ(panel->frame().origin, (Point{711, 28}));
    EXPECT_EQ(controller->guideModel().activeIndex.value(), std::nullopt);
    EXPECT_EQ(haptics->alignments, 1);
    drag(-3000, -3000);  // into the corner: the corner guide is 39.6 points away
    EXPECT_EQ(panel->frame().origin, (Point{28, 28}));
    EXPECT_EQ(controller->guideModel().activeIndex.value(), 0u);
    // Snapping to a new guide plays one alignment tick; staying on the same guide plays none.
    EXPECT_EQ(haptics->alignments, 2);
    presentation().dragEnded();
    EXPECT_EQ(controller->guideModel().activeIndex.value(), std::nullopt);
    // The saved fractions are guide 0's origin over the free room: 28 / 1222 and 28 / 815.
    EXPECT_EQ(storedPlacement(), (OverlayPlacement{28.0 / 1222, 28.0 / 815}));
    // Ending the drag clears its start, so the next drag begins afresh.
    EXPECT_EQ(controller->arrangement()->dragStartMouse, std::nullopt);
}

TEST_F(RecordingOverlayControllerTest, DroppedAtAnEdgeAwayFromGuidesSavesAnEdgeFraction) {
    makeModelReady();
    make();
    arrange(true);
    pointer->at = {720, 58};
    presentation().dragChanged();
    pointer->at = {720 + 5000, 58 + 572};
    presentation().dragChanged();
    // An offset of 5000 across is clamped to 1222, while 28 + 572 = 600 is in range and far from
    // every guide.
    EXPECT_EQ(panel->frame().origin, (Point{1222, 600}));
    presentation().dragEnded();
    // The right edge is saved as a fraction of exactly 1 across.
    EXPECT_EQ(storedPlacement(), (OverlayPlacement{1, 600.0 / 815}));
    // The next drag starts from the pointer and panel of its own beginning.
    pointer->at = {0, 0};
    presentation().dragChanged();
    EXPECT_EQ(panel->frame().origin, (Point{1222, 600}));
}

TEST_F(RecordingOverlayControllerTest, DragCallbacksOutsideArrangingAreIgnored) {
    makeModelReady();
    make();
    startRecording();
    const auto before = panel->frame();
    pointer->at = {0, 0};
    presentation().dragChanged();
    presentation().dragEnded();
    EXPECT_EQ(panel->frame(), before);
    EXPECT_EQ(storedPlacement(), std::nullopt);
    EXPECT_EQ(haptics->alignments, 0);
}

TEST_F(RecordingOverlayControllerTest, ArrangingIsRefusedWhileRecording) {
    makeModelReady();
    make();
    startRecording();
    arrange(true);
    // The request is refused at once, but the setting turns back off only after the executor runs.
    EXPECT_EQ(controller->arrangement(), std::nullopt);
    run();
    EXPECT_FALSE(h.settings->isArrangingPill().value());
    EXPECT_EQ(guides, nullptr);
    EXPECT_TRUE(panel->shown);
}

TEST_F(RecordingOverlayControllerTest, ADictationEndsArrangingAndKeepsThePill) {
    makeModelReady();
    make();
    arrange(true);
    h.executor.advance(1);
    startRecording();
    EXPECT_FALSE(h.settings->isArrangingPill().value());
    EXPECT_EQ(controller->arrangement(), std::nullopt);
    // Starting a dictation leaves arranging but keeps the revealed pill, which ignores the mouse
    // until it is hovered.
    EXPECT_FALSE(guides->shown);
    EXPECT_FALSE(presentation().isArranging.value());
    h.executor.advance(1);
    EXPECT_TRUE(panel->shown);
    EXPECT_TRUE(panel->orderedOutAt.empty());
    EXPECT_TRUE(presentation().isRevealed.value());
    EXPECT_TRUE(panel->ignores);
    // Hover polling runs again for the dictation.
    pointAt(109, 30);
    EXPECT_TRUE(presentation().isHovered.value());
}

TEST_F(RecordingOverlayControllerTest, ChoosingTheNotchHidesWithGenieAndEndsArranging) {
    makeModelReady();
    make();
    arrange(true);
    h.executor.advance(1);
    const double chosenAt = now();
    h.settings->setOverlayStyle(OverlayStyle::notch);
    EXPECT_FALSE(h.settings->isArrangingPill().value());
    EXPECT_FALSE(guides->shown);
    // Choosing the notch removes the pill's content at once and hides the panel with a 0.12-second
    // genie.
    EXPECT_EQ(panel->contentInstalled, false);
    EXPECT_EQ(presentation().collapse.value(), OverlayCollapse::genie);
    EXPECT_EQ(presentation().duration.value(), 0.12);
    h.executor.advance(1);
    ASSERT_EQ(panel->orderedOutAt.size(), 1u);
    EXPECT_NEAR(panel->orderedOutAt[0], chosenAt + 0.12, 1e-9);

    // The pill style again: shown without waiting for a new phase.
    startRecording();
    // Returning to the pill during a recording shows the panel straight away.
    h.settings->setOverlayStyle(OverlayStyle::pill);
    EXPECT_TRUE(panel->shown);
    EXPECT_EQ(panel->contentInstalled, true);
}

TEST_F(RecordingOverlayControllerTest, TheFinishingControlEndsArrangingAndHidesThePill) {
    makeModelReady();
    make();
    arrange(true);
    h.executor.advance(1);
    presentation().finishArranging();
    EXPECT_FALSE(h.settings->isArrangingPill().value());
    EXPECT_FALSE(guides->shown);
    // Finishing gives back the mouse before the hide completes.
    EXPECT_TRUE(panel->ignores);
    h.executor.advance(1);
    EXPECT_FALSE(panel->shown);
    // The guide panel is kept for the next time.
    arrange(true);
    EXPECT_TRUE(guides->shown);
    EXPECT_EQ(guides->presented.size(), 2u);
}

TEST_F(RecordingOverlayControllerTest, DelayedWorkDoesNothingOnceTheControllerIsGone) {
    make();
    controller.reset();
    // Time moves past any work the controller scheduled at launch; the test passes if that work
    // never reaches the destroyed controller.
    h.executor.advance(1);
    SUCCEED();
}
