/*
 * Drives the recording overlay view through a coordinator harness with fake parts and a virtual
 * clock, and checks its controls, animations, accessibility, drawing and drag reports. Time moves
 * only through the fixture: settle() runs the coordinator's pending work and then Qt events, while
 * advance() moves the virtual clock, so fades can be checked midway to the hundredth of a second.
 * Checks read the view's own accessors (fill, opacities, shown levels) or pixels from render(),
 * which paints the view onto a transparent image. The presentation model carries the window side:
 * apply() plays a show or hide plan, and its hover and arranging values switch the view's modes.
 */
#include "app/ui/RecordingOverlayView.hpp"

#include "app/FrameClock.hpp"
#include "app/OverlayAcknowledgement.hpp"
#include "app/ui/OverlayControlButton.hpp"
#include "app/ui/SystemColors.hpp"
#include "platform/ui/ContinuousCorners.hpp"
#include "platform/ui/ImageBlur.hpp"
#include "platform/ui/OverlayWindow.hpp"
#include "platform/ui/ReduceMotion.hpp"
#include "platform/ui/SymbolImage.hpp"
#include "tests/app/DictationCoordinatorFakes.hpp"
#include "tests/app/OverlayFakes.hpp"
#include "tests/app/ui/UiTestSupport.hpp"

#include <QAccessible>
#include <QEnterEvent>
#include <QPainter>
#include <QPainterPath>

#include <set>
#include <stdexcept>

using namespace quenly;
using namespace quenly::testing;

namespace {

class RecordingOverlayViewTest : public UiTest {
protected:
    // Each test starts with the model prepared and the view caught up; the error test prepares
    // again with a failing engine.
    void SetUp() override {
        UiTest::SetUp();
        h.coordinator->prepareModel();
        settle();
    }

    // The coordinator's work, then the view's queued refresh.
    void settle() {
        h.executor.runUntilIdle();
        QCoreApplication::processEvents();
    }
    // The FrameClock below reads the executor's clock, so the view's animations move only through
    // these calls.
    void advance(double seconds) {
        h.executor.advance(seconds);
        QCoreApplication::processEvents();
    }
    // A show plan then 0.2 s, which the pose test shows is enough for the glass to be drawn whole
    // at (8, 8, 202, 44).
    void reveal() {
        view.show();
        presentation.apply(OverlayMotionPlan::show(false), true);
        advance(0.2);
    }
    // Buttons are found by accessible name, which changes with state, so a renamed button is no
    // longer found under its old name; returns null when no button matches.
    OverlayControlButton* button(const char* label) {
        for (auto* candidate : view.findChildren<OverlayControlButton*>())
            if (candidate->accessibleName() == QLatin1String(label)) return candidate;
        return nullptr;
    }
    bool shows(const char* label) {
        // isVisibleTo() asks whether the button shows within the view, whether or not the view's
        // window is on screen.
        auto* found = button(label);
        return found && found->isVisibleTo(&view);
    }
    QImage render() {
        // Premultiplied ARGB filled transparent, so untouched pixels keep alpha 0 and the shadow's
        // alpha can be measured.
        QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        view.render(&image);
        return image;
    }
    // The box of the glass: pixels more opaque than its shadow (at most 0.26) can be.
    static QRect inkBox(const QImage& image) {
        // 100 out of 255 lies above 0.26 × 255 ≈ 66, so shadow pixels never widen the box.
        QRect box;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qAlpha(image.pixel(x, y)) > 100) box |= QRect(x, y, 1, 1);
        return box;
    }

    // Every pixel of the cut a window makes of `shape` painted whole: the screen shows black for
    // what is not.
    static ::testing::AssertionResult fillsItsCut(const QImage& image, const QPainterPath& shape) {
        // regionOf() turns the path into the rectangles a window cut would keep; the first pixel
        // inside them below alpha 255 fails the check with its place.
        for (const QRect& rect : platform::ui::OverlayWindow::regionOf(shape))
            for (int y = rect.top(); y <= rect.bottom(); ++y)
                for (int x = rect.left(); x <= rect.right(); ++x)
                    if (qAlpha(image.pixel(x, y)) != 255)
                        return ::testing::AssertionFailure()
                               << "alpha " << qAlpha(image.pixel(x, y)) << " at (" << x << ", " << y << ")";
        return ::testing::AssertionSuccess();
    }

    // Declared first: the clock and the view below take references into it, and members are
    // initialised in declaration order.
    CoordinatorHarness h;
    OverlayPresentationModel presentation;
    FrameClock clock{h.executor, h.executor.clock()};
    // Read through the lambda on each use, so a test can switch reduced motion on mid-way, as the
    // meter test does.
    bool reduces = false;
    // Shared with the view so the test can count the haptic ticks it asks for.
    std::shared_ptr<FakeHaptics> haptics = std::make_shared<FakeHaptics>();
    RecordingOverlayView view{*h.coordinator, presentation, clock, [this] { return reduces; }, haptics};
};

}  // namespace

TEST_F(RecordingOverlayViewTest, AHoveredRecordingShowsPauseAndCancelAndPauseSwitchesToResume) {
    reveal();
    // Controls stay hidden until the pill is hovered.
    h.startRecording();
    settle();
    EXPECT_FALSE(shows("Pause recording"));
    presentation.isHovered.set(true);
    settle();
    EXPECT_TRUE(shows("Pause recording"));
    EXPECT_TRUE(shows("Cancel recording without saving"));
    EXPECT_FALSE(shows("Resume recording"));
    // Two 101-point buttons side by side fill the 202-point glass that starts at x = 8.
    EXPECT_EQ(button("Pause recording")->geometry(), QRect(8, 8, 101, 44));
    EXPECT_EQ(button("Cancel recording without saving")->geometry(), QRect(109, 8, 101, 44));

    // Half-filled while recording. Pausing grows it to 1 over 0.17 s; at half that time it is
    // already past 0.9, more than 80% of the way from 0.5, so the growth is not linear.
    EXPECT_EQ(view.fill(), 0.5);
    QTest::mouseClick(button("Pause recording"), Qt::LeftButton);
    settle();
    ASSERT_TRUE(h.coordinator->isRecordingPaused());
    // The fill grows to the whole width in 0.17 s.
    advance(0.085);
    EXPECT_GT(view.fill(), 0.9);
    EXPECT_LT(view.fill(), 1);
    advance(0.085);
    EXPECT_EQ(view.fill(), 1);
    // Once paused, Resume stays shown even without hover.
    presentation.isHovered.set(false);
    settle();
    EXPECT_TRUE(shows("Resume recording"));
    EXPECT_FALSE(shows("Pause recording"));
    QTest::mouseClick(button("Resume recording"), Qt::LeftButton);
    settle();
    EXPECT_FALSE(h.coordinator->isRecordingPaused());
}

TEST_F(RecordingOverlayViewTest, UnderReducedMotionTheFillJumps) {
    reduces = true;
    reveal();
    h.startRecording();
    presentation.isHovered.set(true);
    settle();
    // Pausing through the coordinator rather than a click; the fill is at 1 with no time advanced.
    h.coordinator->pauseRecording();
    settle();
    EXPECT_EQ(view.fill(), 1);
}

TEST_F(RecordingOverlayViewTest, TheFirstCancelClickArmsAndTheSecondCancels) {
    reveal();
    h.startRecording();
    presentation.isHovered.set(true);
    settle();
    // The pointer is kept: once armed the button is renamed and button() would no longer find it.
    auto* cancel = button("Cancel recording without saving");
    ASSERT_NE(cancel, nullptr);
    QTest::mouseClick(cancel, Qt::LeftButton);
    settle();
    EXPECT_EQ(cancel->text(), QStringLiteral("Click again to cancel"));
    EXPECT_EQ(cancel->accessibleName(), QStringLiteral("Click again to cancel the recording without saving"));
    // A second later the arming still holds, so the second click cancels.
    advance(1);
    QTest::mouseClick(cancel, Qt::LeftButton);
    settle();
    EXPECT_EQ(h.coordinator->phase(), DictationPhase::cancelled());
}

TEST_F(RecordingOverlayViewTest, AnEscapeArmedCancelHidesTheControlsUnderItsPrompt) {
    h.settings->setAppAppearance(AppAppearance::dark);
    reveal();
    h.startRecording();
    presentation.isHovered.set(true);
    settle();
    // 0.12 s lets the controls' own appearing fade end, so the cross-fade below starts from full
    // opacity.
    advance(0.12);
    h.coordinator->requestCancellation(CancellationConfirmationSource::keyboard());
    settle();
    EXPECT_FALSE(shows("Pause recording"));
    EXPECT_FALSE(shows("Cancel recording without saving"));
    // The controls fade out under the prompt fading in, both in 0.11 s.
    EXPECT_EQ(view.controlsOpacity(), 1);
    EXPECT_EQ(view.promptOpacity(), 0);
    // At 0.05 of the 0.11 s both fades are past their midpoint.
    advance(0.05);
    EXPECT_GT(view.controlsOpacity(), 0);
    EXPECT_LT(view.controlsOpacity(), 0.5);
    EXPECT_GT(view.promptOpacity(), 0.5);
    EXPECT_LT(view.promptOpacity(), 1);
    advance(0.07);
    EXPECT_EQ(view.controlsOpacity(), 0);
    EXPECT_EQ(view.promptOpacity(), 1);
    // The prompt's text, white on the dark surface, across the middle of the pill.
    const QImage image = render();
    int bright = 0;
    // Row 30 is the middle of the glass, which runs from y = 8 to 52; x from 40 to 177 spans its
    // inner width.
    for (int x = 40; x < 178; ++x) bright += qGray(image.pixel(x, 30)) > 200 ? 1 : 0;
    EXPECT_GT(bright, 10);
}

TEST_F(RecordingOverlayViewTest, UnderReducedMotionThePromptFadesIn008Seconds) {
    reduces = true;
    reveal();
    h.startRecording();
    settle();
    h.coordinator->requestCancellation(CancellationConfirmationSource::keyboard());
    settle();
    // Halfway through the 0.08 s the prompt is already above 0.5; 0.085 s in all lets it end.
    advance(0.04);
    EXPECT_GT(view.promptOpacity(), 0.5);
    EXPECT_LT(view.promptOpacity(), 1);
    advance(0.045);
    EXPECT_EQ(view.promptOpacity(), 1);
    // The confirmation's end fades it out the same way.
    h.coordinator->cancelActiveDictation();
    settle();
    advance(0.04);
    EXPECT_GT(view.promptOpacity(), 0);
    EXPECT_LT(view.promptOpacity(), 0.5);
    advance(0.045);
    EXPECT_EQ(view.promptOpacity(), 0);
}

TEST_F(RecordingOverlayViewTest, PauseCrossFadesToResumeWithTheDivider) {
    h.settings->setAppAppearance(AppAppearance::dark);
    reveal();
    h.startRecording();
    presentation.isHovered.set(true);
    settle();
    // 0.12 s lets the controls finish appearing so the divider starts at 1.
    advance(0.12);
    EXPECT_EQ(view.dividerOpacity(), 1);
    const QImage recording = render();
    QTest::mouseClick(button("Pause recording"), Qt::LeftButton);
    settle();
    ASSERT_TRUE(shows("Resume recording"));
    // 0.05 s into the roughly 0.11 s fade the divider is below half.
    advance(0.05);
    EXPECT_GT(view.dividerOpacity(), 0);
    EXPECT_LT(view.dividerOpacity(), 0.5);
    const QImage between = render();
    advance(0.07);
    EXPECT_EQ(view.dividerOpacity(), 0);
    const QImage paused = render();
    // "Pause", leaving from the left half, is still partly seen midway and gone at the end.
    const auto ink = [](const QImage& image) {
        // x from 40 to 79 and y from 22 to 37 is the Pause label's place in the left button.
        int bright = 0;
        for (int y = 22; y < 38; ++y)
            for (int x = 40; x < 80; ++x) bright += qGray(image.pixel(x, y)) > 150 ? 1 : 0;
        return bright;
    };
    EXPECT_GT(ink(recording), 10);
    EXPECT_GT(ink(between), 0);
    EXPECT_LT(ink(between), ink(recording));
    // Only the divider and the labels change; the controls as a whole stay fully shown.
    EXPECT_EQ(view.controlsOpacity(), 1);
    EXPECT_NE(between, paused);
}

TEST_F(RecordingOverlayViewTest, TheHoverHighlightAndThePressedTitleFadeIn011Seconds) {
    reveal();
    h.startRecording();
    presentation.isHovered.set(true);
    settle();
    auto* pause = button("Pause recording");
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(pause, &enter);
    EXPECT_EQ(pause->highlightOpacity(), 0);
    advance(0.05);
    EXPECT_GT(pause->highlightOpacity(), 0.5);
    EXPECT_LT(pause->highlightOpacity(), 1);
    advance(0.07);
    EXPECT_EQ(pause->highlightOpacity(), 1);
    QTest::mousePress(pause, Qt::LeftButton);
    advance(0.05);
    EXPECT_LT(pause->titleOpacity(), 0.8);
    EXPECT_GT(pause->titleOpacity(), 0.55);
    advance(0.07);
    EXPECT_DOUBLE_EQ(pause->titleOpacity(), 0.55);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(pause, &leave);
    advance(0.12);
    EXPECT_EQ(pause->highlightOpacity(), 0);
    QTest::mouseRelease(pause, Qt::LeftButton);
}

TEST_F(RecordingOverlayViewTest, TheMeterSpringsToNewLevelsUnlessMotionIsReduced) {
    reveal();
    h.startRecording();
    settle();
    // 28 levels fill the meter, and 0.3 s lets every bar settle.
    for (int i = 0; i < 28; ++i) h.capture->levelHandler(0.1f);
    advance(0.3);
    ASSERT_EQ(view.shownLevels().size(), 28u);
    EXPECT_FLOAT_EQ(view.shownLevels().back(), 0.1f);
    // Levels are published within 0.02 s of their arrival.
    h.capture->levelHandler(0.9f);
    advance(0.02);
    ASSERT_FLOAT_EQ(h.coordinator->audioLevels().back(), 0.9f);
    // The coordinator already holds 0.9, but the shown bar is still below 0.4 and reaches 0.9 only
    // over the next 0.24 s.
    EXPECT_LT(view.shownLevels().back(), 0.4f);
    advance(0.04);
    EXPECT_GT(view.shownLevels().back(), 0.3f);
    EXPECT_LT(view.shownLevels().back(), 0.85f);
    advance(0.2);
    EXPECT_FLOAT_EQ(view.shownLevels().back(), 0.9f);

    // The lambda reads this at once, so the next level is shown without the spring.
    reduces = true;
    h.capture->levelHandler(0.4f);
    advance(0.02);
    EXPECT_FLOAT_EQ(view.shownLevels().back(), 0.4f);
}

TEST_F(RecordingOverlayViewTest, ACancelClickAfterTheDictationEndedResetsAndCancelsNothing) {
    reveal();
    h.startRecording();
    presentation.isHovered.set(true);
    settle();
    auto* cancel = button("Cancel recording without saving");
    QTest::mouseClick(cancel, Qt::LeftButton);
    settle();
    // The first click armed a confirmation.
    ASSERT_TRUE(h.coordinator->cancellationConfirmation().has_value());
    // The dictation ends; the click lands before the view has caught up.
    h.toggle();
    // Only the executor runs, with no Qt events, so the view still shows the armed button when the
    // click lands.
    h.executor.runUntilIdle();
    const DictationPhase ended = h.coordinator->phase();
    ASSERT_FALSE(h.coordinator->hasCancellableWork());
    ASSERT_TRUE(cancel->isVisible());
    QTest::mouseClick(cancel, Qt::LeftButton);
    settle();
    // The late click clears the confirmation and leaves the ended phase as it was.
    EXPECT_FALSE(h.coordinator->cancellationConfirmation().has_value());
    EXPECT_EQ(h.coordinator->phase(), ended);
    EXPECT_NE(ended, DictationPhase::cancelled());
}

TEST_F(RecordingOverlayViewTest, OneHapticTickPerButtonEntered) {
    reveal();
    h.startRecording();
    presentation.isHovered.set(true);
    settle();
    const auto enter = [](QWidget* widget) {
        QEnterEvent event(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QCoreApplication::sendEvent(widget, &event);
    };
    const auto leave = [](QWidget* widget) {
        QEvent event(QEvent::Leave);
        QCoreApplication::sendEvent(widget, &event);
    };
    auto* pause = button("Pause recording");
    auto* cancel = button("Cancel recording without saving");
    // A second enter on the same button adds no tick; leaving it and entering cancel adds the
    // second.
    enter(pause);
    enter(pause);
    leave(pause);
    enter(cancel);
    EXPECT_EQ(haptics->alignments, 2);
    // The pointer-inside flag follows the last enter or leave each button received.
    EXPECT_TRUE(cancel->isPointerInside());
    EXPECT_FALSE(pause->isPointerInside());
}

TEST_F(RecordingOverlayViewTest, ArrangingReportsDragsAndDoneFinishes) {
    int changes = 0, ends = 0, finishes = 0;
    presentation.dragChanged = [&] { ++changes; };
    presentation.dragEnded = [&] { ++ends; };
    presentation.finishArranging = [&] { ++finishes; };
    reveal();
    presentation.isArranging.set(true);
    settle();
    ASSERT_TRUE(shows("Done arranging the overlay"));
    // (40, 30) is inside the glass; each move while pressed is one drag change and the release one
    // drag end.
    QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(40, 30));
    QTest::mouseMove(&view, QPoint(50, 30));
    QTest::mouseMove(&view, QPoint(60, 34));
    QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(60, 34));
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(ends, 1);
    // From the icon, too.
    QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(26, 30));
    QTest::mouseMove(&view, QPoint(30, 31));
    QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(30, 31));
    EXPECT_EQ(changes, 3);
    EXPECT_EQ(ends, 2);
    // Done finishes arranging without reporting another drag end.
    QTest::mouseClick(button("Done arranging the overlay"), Qt::LeftButton);
    EXPECT_EQ(finishes, 1);
    EXPECT_EQ(ends, 2);
}

// The arrange icon runs through the palette from its leading to its trailing edge: ember goes
// from pink (bluish) to orange (no blue, more green).
TEST_F(RecordingOverlayViewTest, TheArrangeIconIsInkedWithThePaletteAcross) {
    h.settings->setAppAppearance(AppAppearance::dark);
    h.settings->setWaveformPalette(WaveformPalette::ember);
    reveal();
    presentation.isArranging.set(true);
    settle();
    const QImage image = render();
    // Green minus blue of the strongly inked pixels of a column range of the icon's box.
    const auto tone = [&](int from, int to) {
        double sum = 0;
        int count = 0;
        for (int x = from; x < to; ++x) {
            for (int y = 24; y < 36; ++y) {
                const QColor colour = image.pixelColor(x, y);
                if (colour.red() < 200) continue;
                sum += colour.green() - colour.blue();
                ++count;
            }
        }
        return count > 0 ? sum / count : 0.0;
    };
    // The trailing columns 28 to 31 must be greener against blue than the leading 20 to 23 by more
    // than 40.
    EXPECT_GT(tone(28, 32) - tone(20, 24), 40);
}

TEST_F(RecordingOverlayViewTest, PosesOnVirtualTime) {
    view.show();
    settle();
    // Shown but with no plan applied, the pill is collapsed.
    EXPECT_TRUE(inkBox(render()).isNull()) << "collapsed, nothing is drawn";
    presentation.apply(OverlayMotionPlan::show(false), true);
    advance(0.2);
    const QImage revealed = render();
    EXPECT_EQ(inkBox(revealed), QRect(8, 8, 202, 44));
    // Its shadow lies under it, darker below than above.
    EXPECT_GT(qAlpha(revealed.pixel(109, 54)), qAlpha(revealed.pixel(109, 5)));
    EXPECT_GT(qAlpha(revealed.pixel(109, 54)), 10);
    EXPECT_EQ(qRed(revealed.pixel(109, 54)), 0);

    // Genie narrows towards the bottom centre.
    presentation.apply(OverlayMotionPlan::hide(DictationPhase::ready(), false), false);
    advance(0.06);
    const QRect genie = inkBox(render());
    EXPECT_LT(genie.width(), 202);
    EXPECT_LE(std::abs(genie.center().x() - 109), 1);
    EXPECT_GE(genie.bottom(), 51);
    advance(0.1);
    EXPECT_TRUE(inkBox(render()).isNull());

    // Quick only moves down, at most 5 points.
    presentation.apply(OverlayMotionPlan::show(false), true);
    advance(0.2);
    // A hide after cancelling plays the quick hide: full width, the top lowered by 1 to 5 points.
    presentation.apply(OverlayMotionPlan::hide(DictationPhase::cancelled(), false), false);
    advance(0.06);
    const QRect quick = inkBox(render());
    EXPECT_EQ(quick.width(), 202);
    EXPECT_GT(quick.top(), 8);
    EXPECT_LE(quick.top(), 13);
}

TEST_F(RecordingOverlayViewTest, EverySymbolOfThePillHasADrawing) {
    using P = DictationPhase;
    // The arrange icon's symbol joins each phase's acknowledgement symbol.
    std::vector<std::string> symbols{"arrow.up.and.down.and.arrow.left.and.right"};
    for (const auto& phase : {P::preparing(), P::ready(), P::recording(), P::transcribing(), P::inserted(), P::copied(),
                              P::noteSaved(), P::cancelled(), P::error("x")}) {
        symbols.push_back(OverlayAcknowledgement::of(phase).symbol);
    }
    for (const auto& symbol : symbols) {
        EXPECT_TRUE(platform::ui::SymbolImage::exists(symbol)) << symbol;
        // Rendered white at 24 points; more than 20 pixels above half opacity counts as a drawing.
        const QImage image = platform::ui::SymbolImage::render(symbol, Qt::white, 24);
        int inked = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) inked += qAlpha(image.pixel(x, y)) > 128 ? 1 : 0;
        EXPECT_GT(inked, 20) << symbol;
    }
}

TEST_F(RecordingOverlayViewTest, TheAcknowledgementShowsItsSymbolAndTitle) {
    h.settings->setAppAppearance(AppAppearance::dark);
    reveal();
    h.startRecording();
    settle();
    h.coordinator->cancelActiveDictation();
    settle();
    ASSERT_EQ(h.coordinator->phase(), DictationPhase::cancelled());
    const QImage image = render();
    // The cancelled phase has no accent: the symbol is drawn in the secondary text colour, left
    // of the title, both centred in the pill.
    int symbolInk = 0, titleInk = 0;
    // The symbol is sought in columns 60 to 79 with a lower grey threshold than the title in 85 to
    // 149, since the secondary text colour is dimmer than the white title.
    for (int y = 14; y < 46; ++y) {
        for (int x = 60; x < 80; ++x) symbolInk += qGray(image.pixel(x, y)) > 120 ? 1 : 0;
        for (int x = 85; x < 150; ++x) titleInk += qGray(image.pixel(x, y)) > 200 ? 1 : 0;
    }
    EXPECT_GT(symbolInk, 10);
    EXPECT_GT(titleInk, 20);
}

TEST_F(RecordingOverlayViewTest, TheGlassIsShadowScrimAndTintComposedForEachSurface) {
    // The shadow's share at (14, 30), six points inside the glass's edge.
    QImage shadow(218, 60, QImage::Format_ARGB32_Premultiplied);
    shadow.fill(Qt::transparent);
    {
        QPainter painter(&shadow);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(platform::ui::ContinuousCorners::roundedRect(QRectF(8, 10, 202, 44), 14), QColor(0, 0, 0, 66));
    }
    // Only the shadow's alpha at (14, 30), six points inside the glass's left edge at 8, is kept.
    const QColor shade(0, 0, 0, qAlpha(platform::ui::ImageBlur::blurred(shadow, 7).pixel(14, 30)));
    view.show();
    for (const auto appearance : {AppAppearance::dark, AppAppearance::light}) {
        h.settings->setAppAppearance(appearance);
        presentation.apply(OverlayMotionPlan::show(false), true);
        advance(0.2);
        const auto& surface = appearance == AppAppearance::dark ? AppTheme::OverlaySurface::dark()
                                                                : AppTheme::OverlaySurface::light();
        // Scrim over the shadow, then tint over both; green is not compared.
        const QColor expected = composed(surface.tint, composed(surface.scrim, shade));
        const QColor seen = render().pixelColor(14, 30);
        EXPECT_LE(std::abs(seen.alpha() - expected.alpha()), 3) << rawValue(appearance);
        EXPECT_LE(std::abs(seen.red() - expected.red()), 3) << rawValue(appearance);
        EXPECT_LE(std::abs(seen.blue() - expected.blue()), 3) << rawValue(appearance);
    }
}

TEST_F(RecordingOverlayViewTest, TheNoteBorderLiesOnTheEdgeOnlyWhileADailyNoteRecords) {
    h.settings->setAppAppearance(AppAppearance::dark);
    reveal();
    // The installed daily-note shortcut starts a recording in daily-note mode.
    h.keys->installed.onStartDailyNote();
    settle();
    ASSERT_TRUE(h.coordinator->isDailyNoteMode());
    ASSERT_EQ(h.coordinator->phase(), DictationPhase::recording());
    const QImage withBorder = render();
    // A plain recording rendered in the same state gives the image to compare with.
    h.coordinator->cancelActiveDictation();
    settle();
    h.startRecording();
    settle();
    ASSERT_FALSE(h.coordinator->isDailyNoteMode());
    const QImage plain = render();
    const auto differs = [&](int x, int y) { return withBorder.pixel(x, y) != plain.pixel(x, y); };
    // The border shows one point inside the left edge and at the bottom row, not inside the glass
    // nor six points from the right edge at 210.
    EXPECT_TRUE(differs(9, 30));
    EXPECT_TRUE(differs(109, 51));
    EXPECT_FALSE(differs(30, 46));
    EXPECT_FALSE(differs(204, 30));
}

TEST_F(RecordingOverlayViewTest, ATwoLineErrorLeavesNoInkBelowItsSecondLine) {
    h.settings->setAppAppearance(AppAppearance::dark);
    // A long message with a line break, so the error takes two lines.
    h.engine->preparations.error = std::make_exception_ptr(std::runtime_error(
        "The speech model could not be loaded\nbecause its files are damaged, and it will be downloaded again from the "
        "start the next time you dictate"));
    h.coordinator->prepareModel();
    settle();
    ASSERT_EQ(h.coordinator->phase().kind(), DictationPhase::Kind::error);
    reveal();
    const QImage image = render();
    int below = 0, text = 0;
    // Rows 45 to 50 sit under the second line, rows 16 to 43 hold the text; only the first must
    // have no bright pixel.
    for (int x = 36; x < 205; ++x) {
        for (int y = 45; y < 51; ++y) below += qGray(image.pixel(x, y)) > 140 ? 1 : 0;
        for (int y = 16; y < 44; ++y) text += qGray(image.pixel(x, y)) > 140 ? 1 : 0;
    }
    EXPECT_EQ(below, 0);
    EXPECT_GT(text, 40);
}

namespace {

// The names of the view's shown accessible children.
std::set<std::string> exposed(QWidget& view) {
    // Children marked invisible are skipped; if the view has no accessible interface the set stays
    // empty.
    std::set<std::string> names;
    QAccessibleInterface* root = QAccessible::queryAccessibleInterface(&view);
    for (int index = 0; root && index < root->childCount(); ++index) {
        QAccessibleInterface* child = root->child(index);
        if (child && !child->state().invisible) names.insert(child->text(QAccessible::Name).toStdString());
    }
    return names;
}

}  // namespace

TEST_F(RecordingOverlayViewTest, OnlyControlsPromptAndArrangeSurfaceAreExposed) {
    reveal();
    h.startRecording();
    settle();
    // An unhovered recording exposes nothing.
    EXPECT_EQ(exposed(view), std::set<std::string>{});
    presentation.isHovered.set(true);
    settle();
    EXPECT_EQ(exposed(view), (std::set<std::string>{"Pause recording", "Cancel recording without saving"}));
    h.coordinator->requestCancellation(CancellationConfirmationSource::keyboard());
    settle();
    // A keyboard-armed cancel exposes only its prompt, as the controls are hidden under it.
    EXPECT_EQ(exposed(view), std::set<std::string>{"Press Escape again to cancel"});
    h.coordinator->cancelActiveDictation();
    // One second lets the end of the dictation settle before arranging starts.
    advance(1);
    presentation.isArranging.set(true);
    settle();
    EXPECT_EQ(exposed(view), (std::set<std::string>{"Arrow up and down and arrow left and right", "Drag to place",
                                                    "Done arranging the overlay"}));
}

TEST_F(RecordingOverlayViewTest, DrawnAtTwiceThePixelRatio) {
    reveal();
    // At pixel ratio 2 the image is twice the view's size, and the glass box doubles from (8, 8,
    // 202, 44).
    QImage image(view.size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    image.fill(Qt::transparent);
    view.render(&image);
    EXPECT_EQ(inkBox(image), QRect(16, 16, 404, 88));
}

TEST_F(RecordingOverlayViewTest, WhileArrangingThePointerIsAnOpenHandAndAClosedOneWhileDragging) {
    reveal();
    EXPECT_EQ(view.cursor().shape(), Qt::ArrowCursor);
    presentation.isArranging.set(true);
    settle();
    EXPECT_EQ(view.cursor().shape(), Qt::OpenHandCursor);
    // Pressing on the glass closes the hand, and it stays closed until the release.
    QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(40, 30));
    EXPECT_EQ(view.cursor().shape(), Qt::ClosedHandCursor);
    QTest::mouseMove(&view, QPoint(50, 30));
    EXPECT_EQ(view.cursor().shape(), Qt::ClosedHandCursor);
    QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(50, 30));
    EXPECT_EQ(view.cursor().shape(), Qt::OpenHandCursor);
    // The Done button keeps its arrow.
    EXPECT_EQ(button("Done arranging the overlay")->cursor().shape(), Qt::ArrowCursor);
    presentation.isArranging.set(false);
    settle();
    EXPECT_EQ(view.cursor().shape(), Qt::ArrowCursor);
}

TEST_F(RecordingOverlayViewTest, TheOpaqueFormLiesOnSolidGroundAndItsShapeFollowsThePose) {
    for (const AppAppearance appearance : {AppAppearance::dark, AppAppearance::light}) {
        // Each appearance is traced so a failure names its pass.
        SCOPED_TRACE(int(appearance));
        h.settings->setAppAppearance(appearance);
        std::vector<QPainterPath> shapes;
        // Each shape the view reports is collected, so the last one is the shape of the current
        // pose.
        view.setDrawnShapeChanged([&shapes](const QPainterPath& shape) { shapes.push_back(shape); });
        view.setDrawsOpaque(true);
        reveal();
        ASSERT_FALSE(shapes.empty());
        // Once revealed, the last shape is the glass's box.
        EXPECT_EQ(shapes.back().boundingRect(), QRectF(8, 8, 202, 44));
        const QImage image = render();
        // Solid inside, neither black nor see-through; nothing outside, not even a shadow.
        const QColor inside = image.pixelColor(109, 12);
        EXPECT_EQ(inside.alpha(), 255);
        EXPECT_GT(qGray(inside.rgb()), 30);
        // Below the glass and at its rounded corner (8, 8) nothing is drawn, so there is no
        // shadow.
        EXPECT_EQ(qAlpha(image.pixel(109, 55)), 0);
        EXPECT_EQ(qAlpha(image.pixel(8, 8)), 0);
        EXPECT_TRUE(fillsItsCut(image, shapes.back()));
        // Collapsing: the shape shrinks with the genie, and is empty once nothing is drawn.
        shapes.clear();
        // The genie hide narrows the reported shape, while what is drawn stays fully opaque.
        presentation.apply(OverlayMotionPlan::hide(DictationPhase::inserted(), false), false);
        advance(0.06);
        ASSERT_FALSE(shapes.empty());
        EXPECT_LT(shapes.back().boundingRect().width(), 202);
        EXPECT_EQ(qAlpha(render().pixel(109, 30)), 255) << "an opaque window cannot fade";
        EXPECT_TRUE(fillsItsCut(render(), shapes.back()));
        // 0.56 s in all takes the pose past the end of the genie, so the last shape is empty.
        advance(0.5);
        EXPECT_TRUE(shapes.back().isEmpty());
        view.setDrawsOpaque(false);
    }
}
