/*
 * Drives NotchOverlayView through a fake dictation coordinator, a presentation model and a frame
 * clock, then checks its stages, wing buttons, animation timing and rendered pixels. Tests flip
 * the presentation's visible, revealed and hovered flags or call the coordinator, then settle so
 * the change is delivered, and advance fake time so that frames and springs run. Most pixel checks
 * render the 414×110 view into a transparent image and probe fixed points. Reduce Motion is read
 * through a lambda over the fixture's reduces flag, so a test can set that flag and settle to
 * switch it midway.
 */
#include "app/ui/NotchOverlayView.hpp"

#include "app/FrameClock.hpp"
#include "app/ui/NotchWingButton.hpp"
#include "tests/app/DictationCoordinatorFakes.hpp"
#include "tests/app/OverlayFakes.hpp"
#include "tests/app/ui/UiTestSupport.hpp"

#include <QEnterEvent>

using namespace quenly;
using namespace quenly::testing;
using Stage = NotchBubbleLayout::Stage;

namespace {

class NotchOverlayViewTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        // Every test starts from a prepared model with its queued work drained.
        h.coordinator->prepareModel();
        settle();
    }
    // Drains queued work and then Qt's event queue, without moving time.
    void settle() {
        h.executor.runUntilIdle();
        QCoreApplication::processEvents();
    }
    // Moves fake time forward; in these tests this is what runs the blob's frames, the springs and
    // the fades.
    void advance(double seconds) {
        h.executor.advance(seconds);
        QCoreApplication::processEvents();
    }
    // On screen and out of the notch, as the controller leaves it.
    void reveal() {
        presentation.isPanelVisible.set(true);
        presentation.isRevealed.set(true);
        view.show();
        // One second lets the reveal finish before any checks.
        advance(1);
    }
    void record() {
        h.startRecording();
        settle();
        // The extra second lets the view settle into its expanded stage.
        advance(1);
    }
    NotchWingButton* wing(const char* label) {
        for (auto* candidate : view.findChildren<NotchWingButton*>())
            if (candidate->accessibleName() == QLatin1String(label) && candidate->isVisibleTo(&view)) return candidate;
        return nullptr;
    }
    static bool isOpaqueBlack(const QColor& color) {
        // The tolerances allow for rounding in the premultiplied image.
        return color.alpha() >= 250 && color.red() <= 4 && color.green() <= 4 && color.blue() <= 4;
    }
    QImage render(double ratio = 1) {
        // Sized in device pixels with the ratio set, so the view paints in its logical
        // coordinates; the transparent fill leaves every undrawn pixel at alpha 0.
        QImage image((QSizeF(view.size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::transparent);
        view.render(&image);
        return image;
    }
    // The ink of the left slot, where the outcome symbol stands.
    double leftSlotInk() {
        const QImage image = render();
        double ink = 0;
        // Sums grey levels over a 32×20 box, so any drawn light raises the total and a blank slot
        // gives exactly 0.
        for (int y = 8; y < 28; ++y)
            for (int x = 66; x < 98; ++x) ink += qGray(image.pixel(x, y));
        return ink;
    }
    void cancelARecording() {
        reveal();
        record();
        advance(0.5);
        ASSERT_TRUE(h.coordinator->cancelActiveDictation());
        settle();
        ASSERT_EQ(h.coordinator->phase().kind(), DictationPhase::Kind::cancelled);
    }
    int framesDuring(double seconds) {
        // Counts the blob frames drawn during the span, as the difference of the view's running
        // counter.
        const int before = view.blobFrames();
        advance(seconds);
        return view.blobFrames() - before;
    }

    CoordinatorHarness h;
    NotchPresentationModel presentation;
    FrameClock clock{h.executor, h.executor.clock()};
    bool reduces = false;
    std::shared_ptr<FakeHaptics> haptics = std::make_shared<FakeHaptics>();
    // Declared last because members are initialised in declaration order, and the view takes
    // references to the coordinator, presentation, clock and haptics declared above.
    NotchOverlayView view{*h.coordinator, presentation, clock, [this] { return reduces; }, haptics};
};

}  // namespace

TEST_F(NotchOverlayViewTest, WingsFollowTheControls) {
    reveal();
    record();
    EXPECT_EQ(view.stage(), Stage::expanded);
    EXPECT_EQ(wing("Pause recording"), nullptr);
    // Wings appear only once the presentation reports a hover.
    presentation.isHovered.set(true);
    settle();
    ASSERT_NE(wing("Pause recording"), nullptr);
    ASSERT_NE(wing("Cancel recording without saving"), nullptr);
    // The pause wing starts at the bubble's left edge, 207 − 157 = 50, and is 64 wide and the
    // bubble's 36 high; the cancel wing ends at the right edge, 300 + 64 = 364.
    EXPECT_EQ(wing("Pause recording")->geometry(), QRect(50, 0, 64, 36));
    EXPECT_EQ(wing("Cancel recording without saving")->geometry(), QRect(300, 0, 64, 36));
    QTest::mouseClick(wing("Pause recording"), Qt::LeftButton);
    settle();
    ASSERT_TRUE(h.coordinator->isRecordingPaused());
    presentation.isHovered.set(false);
    settle();
    EXPECT_EQ(wing("Pause recording"), nullptr);
    // While paused, Resume stays shown without a hover, while Pause has gone.
    ASSERT_NE(wing("Resume recording"), nullptr);
    QTest::mouseClick(wing("Resume recording"), Qt::LeftButton);
    settle();
    EXPECT_FALSE(h.coordinator->isRecordingPaused());
}

TEST_F(NotchOverlayViewTest, TheCancelWingArmsThenCancels) {
    reveal();
    record();
    presentation.isHovered.set(true);
    settle();
    QTest::mouseClick(wing("Cancel recording without saving"), Qt::LeftButton);
    settle();
    // The first click only arms: the coordinator asks for confirmation and the view switches to
    // its message stage.
    EXPECT_EQ(h.coordinator->cancellationConfirmation(),
              CancellationConfirmationSource::pointer(OverlayCancelTarget::recording));
    EXPECT_EQ(view.stage(), Stage::message);
    // Index 2 depends on the order in which the view creates its wing buttons; the armed wing
    // carries a different accessible name.
    auto* armed = view.findChildren<NotchWingButton*>().at(2);
    EXPECT_TRUE(armed->isVisibleTo(&view));
    EXPECT_NE(armed->accessibleName(), QStringLiteral("Cancel recording without saving"));
    QTest::mouseClick(armed, Qt::LeftButton);
    settle();
    EXPECT_EQ(h.coordinator->phase().kind(), DictationPhase::Kind::cancelled);
}

TEST_F(NotchOverlayViewTest, OneHapticTickPerWingEnteredAndPressedWingsShrink) {
    reveal();
    record();
    presentation.isHovered.set(true);
    settle();
    auto* pause = wing("Pause recording");
    ASSERT_NE(pause, nullptr);
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(pause, &enter);
    QCoreApplication::sendEvent(pause, &enter);
    // Entering the same wing twice without leaving it gives a single alignment tick.
    EXPECT_EQ(haptics->alignments, 1);
    EXPECT_TRUE(pause->isHovering());
    // A press springs the wing down to 0.88, a little past it on the way; the release (here
    // arming the cancel, which keeps the wing) springs it back.
    auto* cancel = wing("Cancel recording without saving");
    ASSERT_NE(cancel, nullptr);
    QTest::mousePress(cancel, Qt::LeftButton);
    // The scale changes only as frames run, so straight after the press it is still 1.
    EXPECT_EQ(cancel->scale(), 1);
    double smallest = 1;
    // Thirty frames of 1/60 s make half a second, enough for the spring to overshoot and come to
    // rest.
    for (int frame = 0; frame < 30; ++frame) {
        advance(1.0 / 60);
        smallest = std::min(smallest, cancel->scale());
    }
    EXPECT_LT(smallest, NotchWingButton::pressedScale);
    EXPECT_DOUBLE_EQ(cancel->scale(), NotchWingButton::pressedScale);
    QTest::mouseRelease(cancel, Qt::LeftButton);
    settle();
    ASSERT_TRUE(cancel->isVisible());
    advance(0.05);
    // Fifty milliseconds after the release, the wing is partway back.
    EXPECT_GT(cancel->scale(), NotchWingButton::pressedScale);
    EXPECT_LT(cancel->scale(), 1);
    advance(1);
    EXPECT_DOUBLE_EQ(cancel->scale(), 1);
}

TEST_F(NotchOverlayViewTest, WingsGrowInAndTheirCircleBrightensOnHover) {
    reveal();
    record();
    presentation.isHovered.set(true);
    settle();
    auto* cancel = wing("Cancel recording without saving");
    ASSERT_NE(cancel, nullptr);
    // The entrance runs from 0 to 1, past halfway at 0.1 s and complete by 0.21 s.
    EXPECT_EQ(cancel->entrance(), 0);
    advance(0.1);
    EXPECT_GT(cancel->entrance(), 0.5);
    EXPECT_LT(cancel->entrance(), 1);
    advance(0.11);
    EXPECT_EQ(cancel->entrance(), 1);
    // The resting circle opacity of 0.1 rises to 0.2 on hover, partway at 0.06 s and complete by
    // 0.13 s.
    EXPECT_DOUBLE_EQ(cancel->circleOpacity(), 0.1);
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(cancel, &enter);
    advance(0.06);
    EXPECT_GT(cancel->circleOpacity(), 0.15);
    EXPECT_LT(cancel->circleOpacity(), 0.2);
    advance(0.07);
    EXPECT_DOUBLE_EQ(cancel->circleOpacity(), 0.2);
}

TEST_F(NotchOverlayViewTest, BlobFramesFollowThePhase) {
    reveal();
    // Frames per second of fake time depend on the state: 30 when ready, 60 while recording, none
    // under Reduce Motion or while hidden.
    EXPECT_EQ(framesDuring(1), 30) << "ready";
    record();
    EXPECT_EQ(framesDuring(1), 60) << "recording";
    reduces = true;
    // Settling lets the view notice the changed flag.
    settle();
    EXPECT_EQ(framesDuring(1), 0) << "Reduce Motion";
    reduces = false;
    presentation.isPanelVisible.set(false);
    settle();
    EXPECT_EQ(framesDuring(1), 0) << "hidden";
}

TEST_F(NotchOverlayViewTest, TheExpandedBubbleUnderReduceMotion) {
    reduces = true;
    reveal();
    record();
    // Under Reduce Motion the bubble keeps its resting 314×36, with no wobble to move its edges.
    ASSERT_EQ(view.bubbleSize(), QSizeF(314, 36));
    const QImage image = render();
    ASSERT_EQ(image.size(), QSize(414, 110));
    // Opaque black across 314 px just below the 6-px shoulders, 36 px high, centred.
    const int row = 8;
    int left = -1;
    int right = -1;
    for (int x = 0; x < image.width(); ++x) {
        if (isOpaqueBlack(image.pixelColor(x, row))) {
            if (left < 0) left = x;
            right = x;
        }
    }
    // Edge pixels are shaded by the antialiasing.
    EXPECT_GE(left, 50);
    EXPECT_LE(left, 51);
    // The last covered column is 50 + 314 − 1 = 363.
    EXPECT_GE(right, 362);
    EXPECT_LE(right, 363);
    // Rows 34 (inside) and 37 (outside) bracket the bottom edge at 36.
    EXPECT_TRUE(isOpaqueBlack(image.pixelColor(207, 34)));
    EXPECT_FALSE(isOpaqueBlack(image.pixelColor(207, 37)));
    // The bottom corners have a radius of 30: the corner pixel is clear of the black.
    EXPECT_FALSE(isOpaqueBlack(image.pixelColor(51, 34)));
    // x 80 is the corner's centre, so (80, 34) lies within the arc.
    EXPECT_TRUE(isOpaqueBlack(image.pixelColor(80, 34)));
    // The rim's glow just below the bottom edge, fading out further down.
    EXPECT_GT(image.pixelColor(207, 40).alpha(), 40);
    // Row 106 is near the bottom of the 110-px panel.
    EXPECT_LT(image.pixelColor(207, 106).alpha(), 3);
}

TEST_F(NotchOverlayViewTest, NothingMovesUnderReduceMotion) {
    reduces = true;
    reveal();
    record();
    // Paused, so that the elapsed time stands still too.
    h.coordinator->pauseRecording();
    settle();
    advance(0.3);  // the Resume wing's entrance
    const QImage image = render();
    advance(1);
    // The images are compared pixel for pixel.
    EXPECT_EQ(render(), image);
}

TEST_F(NotchOverlayViewTest, TheHiddenVirtualStageDrawsNothing) {
    // Visible but never revealed, so the view stays in the notch.
    presentation.isPanelVisible.set(true);
    view.show();
    advance(1);
    EXPECT_EQ(view.stage(), Stage::hidden);
    const QImage image = render();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) ASSERT_EQ(qAlpha(image.pixel(x, y)), 0) << x << "," << y;
}

TEST_F(NotchOverlayViewTest, TheMessageStageHasTextInItsLine) {
    reduces = true;
    reveal();
    record();
    // A pointer-sourced cancel request brings up the confirmation message, as the cancel wing's
    // first click does.
    h.coordinator->requestCancellation(CancellationConfirmationSource::pointer(OverlayCancelTarget::recording));
    settle();
    advance(1);
    ASSERT_EQ(view.stage(), Stage::message);
    const QImage image = render();
    int ink = 0;
    // Rows 36 to 65 lie below the bubble's resting 36 px, where the message line sits; pixels
    // brighter than mid grey count as text.
    for (int y = 36; y < 66; ++y)
        for (int x = 68; x < 346; ++x)
            if (qGray(image.pixel(x, y)) > 128) ++ink;
    EXPECT_GT(ink, 20);
}

TEST_F(NotchOverlayViewTest, DrawnAtTwiceThePixelRatio) {
    reduces = true;
    reveal();
    record();
    const QImage image = render(2);
    // Twice 414×110.
    EXPECT_EQ(image.size(), QSize(828, 220));
    // Device pixel (414, 40) is logical (207, 20), inside the bubble; (414, 76) is logical (207,
    // 38), just below its 36-px bottom.
    EXPECT_TRUE(isOpaqueBlack(image.pixelColor(414, 40)));
    EXPECT_FALSE(isOpaqueBlack(image.pixelColor(414, 76)));
}

TEST_F(NotchOverlayViewTest, AWingLeavesAtOnceAndItsFaceFadesAndShrinksAway) {
    reveal();
    record();
    presentation.isHovered.set(true);
    settle();
    advance(0.3);  // the wings' entrance
    // Inside the cancel wing's circle at any of its scales, clear of its symbol and of the
    // elapsed time that takes its place.
    const QPoint probe(332, 11);
    const int shown = qGray(render().pixel(probe));
    ASSERT_GT(shown, 10);
    presentation.isHovered.set(false);
    settle();
    // The wing can no longer be clicked or reached the moment the hover ends, even though its face
    // is still being drawn.
    EXPECT_EQ(wing("Cancel recording without saving"), nullptr) << "no clicks, no accessibility once it leaves";
    advance(0.05);
    const int leaving = qGray(render().pixel(probe));
    // After 50 ms the face is fading, dimmer than before but not gone; by 0.25 s nothing is left
    // at the probe.
    EXPECT_GT(leaving, 0);
    EXPECT_LT(leaving, shown);
    advance(0.2);
    EXPECT_EQ(qGray(render().pixel(probe)), 0);
    // Back before it has gone: drawn by the button again, growing in from the start.
    presentation.isHovered.set(true);
    settle();
    presentation.isHovered.set(false);
    settle();
    presentation.isHovered.set(true);
    settle();
    ASSERT_NE(wing("Cancel recording without saving"), nullptr);
    // A quick hover, leave and hover again gives a fresh entrance from 0 rather than resuming the
    // old one.
    EXPECT_EQ(wing("Cancel recording without saving")->entrance(), 0);
}

TEST_F(NotchOverlayViewTest, TheTranscribingWaveformSweepsBackAndForthButNotUnderReduceMotion) {
    reveal();
    record();
    // Holding transcriptions keeps the phase at transcribing once the toggle stops recording.
    h.engine->transcriptions.holds = true;
    h.toggle();
    settle();
    advance(1);
    ASSERT_EQ(h.coordinator->phase().kind(), DictationPhase::Kind::transcribing);
    // The share of the waveform's ink in its leading half (the symbol is centred in the left
    // slot; these rows stay clear of the bubble's wobbling edge and its turning glow).
    const auto leadingShare = [this] {
        const QImage image = render();
        double leading = 0;
        double all = 0;
        for (int y = 8; y < 28; ++y)
            for (int x = 66; x < 98; ++x) {
                const double ink = qGray(image.pixel(x, y));
                all += ink;
                if (x < 82) leading += ink;
            }
        // Taking the max with 1 keeps a blank slot from dividing by zero.
        return leading / std::max(all, 1.0);
    };
    // Advances to the next multiple of the 2.4-s sweep period; for example, from 3.1 s it moves
    // 1.7 s, to 4.8 s.
    advance(2.4 - std::fmod(clock.now(), 2.4));  // the highlight at the leading bar
    const double atLeading = leadingShare();
    // Half a period later the highlight is at the trailing bar.
    advance(1.2);
    const double atTrailing = leadingShare();
    EXPECT_GT(atLeading, atTrailing + 0.1);
    // One full period after the first reading, the share must come back to it.
    advance(1.2);
    EXPECT_NEAR(leadingShare(), atLeading, 0.01);

    reduces = true;
    settle();
    const QImage still = render();
    // Under Reduce Motion, 0.6 s of time changes nothing in the render.
    advance(0.6);
    EXPECT_EQ(render(), still);
}

// The cancelled acknowledgement stays 0.22 s: its symbol grows in over 0.2 s and then leaves.
TEST_F(NotchOverlayViewTest, AnOutcomeSymbolGrowsAndFadesInAndLeavesTheSameWay) {
    cancelARecording();
    const double atOnce = leftSlotInk();
    advance(0.1);
    const double growing = leftSlotInk();
    advance(0.1);
    const double grown = leftSlotInk();
    advance(0.1);
    // At 0.3 s the phase has moved on from cancelled, so the symbol is leaving.
    ASSERT_NE(h.coordinator->phase().kind(), DictationPhase::Kind::cancelled);
    const double leaving = leftSlotInk();
    advance(0.2);
    const double gone = leftSlotInk();
    // At the moment of cancelling, the symbol has less than 5% of its full ink.
    EXPECT_LT(atOnce, 0.05 * grown);
    EXPECT_GT(growing, atOnce);
    EXPECT_LT(growing, grown);
    EXPECT_GT(leaving, 0);
    EXPECT_LT(leaving, grown);
    EXPECT_EQ(gone, 0);
}

TEST_F(NotchOverlayViewTest, AnOutcomeSymbolComesAndGoesAtOnceUnderReduceMotion) {
    reduces = true;
    cancelARecording();
    const double atOnce = leftSlotInk();
    advance(0.1);
    EXPECT_GT(atOnce, 0);
    // Under Reduce Motion the ink is the same at 0 and at 0.1 s.
    EXPECT_EQ(leftSlotInk(), atOnce);
    advance(0.15);
    ASSERT_NE(h.coordinator->phase().kind(), DictationPhase::Kind::cancelled);
    EXPECT_EQ(leftSlotInk(), 0);
}

TEST_F(NotchOverlayViewTest, TheOpaqueFormIsCutToTheBubbleWithoutItsGlowAndToNothingInTheNotch) {
    std::vector<QPainterPath> shapes;
    // Collects each shape the view reports once opaque drawing is on.
    view.setDrawnShapeChanged([&shapes](const QPainterPath& shape) { shapes.push_back(shape); });
    view.setDrawsOpaque(true);
    reveal();
    record();
    ASSERT_FALSE(shapes.empty());
    const QSizeF bubble = view.bubbleSize();
    const QRectF drawn = shapes.back().boundingRect();
    // The bubble and its concave shoulders at the top.
    EXPECT_GE(drawn.width(), bubble.width());
    // The 16 px of slack leaves room for the two 6-px shoulders.
    EXPECT_LE(drawn.width(), bubble.width() + 16);
    EXPECT_NEAR(drawn.height(), bubble.height(), 1);
    // Its bottom corners are round: the corner pixel lies outside.
    EXPECT_FALSE(shapes.back().contains(QPointF(drawn.left() + 0.5, drawn.bottom() - 0.5)));
    // No glow around the bubble.
    const QImage image = render();
    for (int x = 0; x < image.width(); ++x) {
        // Three rows below the bubble's bottom edge, every pixel must be clear.
        const int y = int(drawn.bottom()) + 3;
        ASSERT_EQ(qAlpha(image.pixel(x, y)), 0) << x;
    }
    // Back into the virtual notch: nothing at all, not a black panel.
    h.coordinator->cancelActiveDictation();
    presentation.isRevealed.set(false);
    settle();
    advance(1);
    // Once dictation is cancelled and the view is back in the notch, the last reported shape must
    // be empty.
    EXPECT_TRUE(shapes.back().isEmpty());
}
