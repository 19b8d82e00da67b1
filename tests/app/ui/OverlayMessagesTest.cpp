/*
 * Drives a coordinator harness into failed model preparations and checks that both overlays, the
 * pill and the notch, show each fixed failure message whole. The fixture builds the coordinator
 * fakes, a frame clock on the harness executor, and both views, each with its own presentation
 * model. fail() injects an exception into the fake engine, then steps the executor and the Qt
 * event loop so the error phase reaches the views. One test sweeps every transient and preparation
 * message. The other follows the offline download failure through the pill's widened glass, its
 * two inked lines and its return to the resting width.
 */
#include "app/DictationTransients.hpp"
#include "app/FrameClock.hpp"
#include "app/ParakeetPreparationError.hpp"
#include "app/ui/NotchOverlayView.hpp"
#include "app/ui/RecordingOverlayView.hpp"
#include "tests/app/DictationCoordinatorFakes.hpp"
#include "tests/app/OverlayFakes.hpp"
#include "tests/app/ui/UiTestSupport.hpp"
#include "tests/support/Screenshot.hpp"

#include <QImage>

#include <stdexcept>
#include <string>
#include <vector>

using namespace quenly;
using namespace quenly::testing;

namespace {

// Every fixed message a dictation can end with, the longest among them.
std::vector<std::string> transientMessages() {
    using T = DictationTransients;
    std::vector<std::string> messages;
    // Transients give their text through .message; the preparation errors below give theirs
    // through what().
    for (const auto& failure :
         {T::noSpeech, T::noTranscription, T::copyFailed, T::pasteFailed, T::pasteNeedsAccessibility,
          T::commitPasteFailed, T::commitPasteNeedsAccessibility, T::noteSavedInHistoryOnly, T::noteNotSaved,
          T::dailyNotePending, T::modelUnavailable, T::audioNotResponding, T::recordingNotFinished,
          T::microphoneRefused})
        messages.emplace_back(failure.message);
    // This text is not one of the listed transients, but it is checked the same way.
    messages.emplace_back("No sound from the microphone. Check Settings, Audio.");
    using E = ParakeetPreparationError;
    // Each preparation error is built with fixed arguments only to obtain its what() text.
    for (const auto& error : {E::downloadFailed(), E::backendsUnavailable("", ""), E::modelLoadFailed(),
                              E::insufficientStorage(3'000'000'000, 1'000'000'000)})
        messages.emplace_back(error.what());
    return messages;
}

class OverlayMessagesTest : public UiTest {
protected:
    // The message shown as the coordinator shows a failed preparation.
    void fail(const std::string& message) {
        // The fake engine's next preparation throws a runtime_error carrying the message, so
        // prepareModel ends in the error phase with that exact text.
        h.engine->preparations.error = std::make_exception_ptr(std::runtime_error(message));
        h.coordinator->prepareModel();
        // The executor is run idle to settle the preparation. Events are processed, then the clock
        // is advanced by 1 and events are processed again, so both immediate and time-driven
        // overlay updates land before the checks.
        h.executor.runUntilIdle();
        QCoreApplication::processEvents();
        h.executor.advance(1);
        QCoreApplication::processEvents();
    }
    // Joining with a space means a message wrapped over two lines matches the original only if the
    // break falls on a space and no word is lost.
    static QString shown(const QStringList& lines) { return lines.join(QLatin1Char(' ')); }

    CoordinatorHarness h;
    // Both views share this clock on the harness executor, so the test controls their animation
    // time.
    FrameClock clock{h.executor, h.executor.clock()};
    std::shared_ptr<FakeHaptics> haptics = std::make_shared<FakeHaptics>();
    OverlayPresentationModel pillPresentation;
    RecordingOverlayView pill{*h.coordinator, pillPresentation, clock, [] { return false; }, haptics};
    NotchPresentationModel notchPresentation;
    NotchOverlayView notch{*h.coordinator, notchPresentation, clock, [] { return false; }, haptics};
};

}  // namespace

TEST_F(OverlayMessagesTest, EveryTransientMessageShowsWholeInBothOverlays) {
    std::vector<double> widths;
    pill.setGlassWidthChanged([&widths](double width) { widths.push_back(width); });
    pill.show();
    // The pill is shown through its presentation plan, and the notch through its panel and
    // revealed flags, before any message arrives.
    pillPresentation.apply(OverlayMotionPlan::show(false), true);
    notchPresentation.isPanelVisible.set(true);
    notchPresentation.isRevealed.set(true);
    notch.show();
    for (const std::string& message : transientMessages()) {
        SCOPED_TRACE(message);
        fail(message);
        ASSERT_EQ(h.coordinator->phase().kind(), DictationPhase::Kind::error);
        const QString whole = QString::fromStdString(message);
        EXPECT_EQ(shown(pill.messageLines()), whole);
        // At most two lines, no wider than the widest glass. The widget is 16 wider than its
        // glass, so a 202 glass gives 218.
        EXPECT_LE(pill.messageLines().size(), 2);
        EXPECT_LE(pill.glassWidth(), RecordingOverlayView::widestGlassWidth);
        EXPECT_EQ(pill.width(), int(pill.glassWidth()) + 16);
        EXPECT_EQ(shown(notch.messageLines()), whole);
    }
}

TEST_F(OverlayMessagesTest, TheOfflineFirstStartSaysWhatToDoInThePill) {
    const std::string message = ParakeetPreparationError::downloadFailed().what();
    std::vector<double> widths;
    pill.setGlassWidthChanged([&widths](double width) { widths.push_back(width); });
    pill.show();
    pillPresentation.apply(OverlayMotionPlan::show(false), true);
    fail(message);
    // Wider than the resting glass, two lines, both inked.
    ASSERT_EQ(widths.size(), 1u);
    // 202 is the resting glass width, as the end of this test confirms.
    EXPECT_GT(widths[0], 202);
    EXPECT_EQ(shown(pill.messageLines()), QString::fromStdString(message));
    ASSERT_EQ(pill.messageLines().size(), 2);
    EXPECT_TRUE(pill.messageLines()[1].endsWith(QStringLiteral("then retry in Settings.")));
    QImage image(pill.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    pill.render(&image);
    const auto inkBetween = [&](int top, int bottom) {
        int ink = 0;
        for (int y = top; y < bottom; ++y)
            for (int x = 36; x < image.width() - 20; ++x) ink += qGray(image.pixel(x, y)) > 140 ? 1 : 0;
        return ink;
    };
    EXPECT_GT(inkBetween(16, 30), 40);
    EXPECT_GT(inkBetween(30, 44), 40);
    const testsupport::Screenshot shot(image, "pill-download-failed");
    // The picture is the widened glass plus 16 across, and 60 high.
    EXPECT_TRUE(shot.hasSize(QSize(int(widths[0]) + 16, 60)));
    // Back to the resting glass when the message goes.
    h.engine->preparations.error = nullptr;
    h.coordinator->prepareModel();
    h.executor.runUntilIdle();
    QCoreApplication::processEvents();
    EXPECT_EQ(widths.back(), 202);
    EXPECT_EQ(pill.width(), 218);
}
