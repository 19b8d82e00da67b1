/*
 * Checks the shell's appearance features on a real QtShellUi, built over a manual executor, an
 * in-memory pasteboard and a TessaroParakeetEngine. The features covered are the fixed light and
 * dark palettes and the return to the platform palette, the application icon and its artwork,
 * symbol images, the missing status item when there is no tray, and the local Escape monitor. Each
 * test gets a fresh shell from SetUp. The application palette is process-wide, so TearDown always
 * puts the appearance back to system; without that, a palette forced by one test would carry into
 * the next.
 */
#include "app/AppIconRecipe.hpp"
#include "app/TessaroParakeetEngine.hpp"
#include "app/ui/AppIconArtwork.hpp"
#include "app/ui/QtShellUi.hpp"
#include "platform/pasteboard/InMemoryPasteboard.hpp"
#include "platform/runtime/ManualExecutor.hpp"
#include "platform/ui/Appearance.hpp"
#include "platform/ui/SymbolImage.hpp"
#include "tests/app/ui/UiTestSupport.hpp"

#include <QKeyEvent>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace quenly;
using namespace quenly::testing;

namespace {

class ShellAppearanceTest : public UiTest {
protected:
    // The base fixture's set-up runs first, then the shell is built over this fixture's executor.
    void SetUp() override {
        UiTest::SetUp();
        shell = std::make_unique<QtShellUi>(executor, std::make_shared<platform::pasteboard::InMemoryPasteboard>(),
                                            std::make_shared<TessaroParakeetEngine>());
    }
    // A forced light or dark palette stays on QApplication after the shell goes, so every test
    // ends on system.
    void TearDown() override { shell->setAppearance(AppAppearance::system); }

    // Declared before shell, so the executor is built before the shell and destroyed after it.
    platform::runtime::ManualExecutor executor;
    std::unique_ptr<QtShellUi> shell;
};

// Counts the key presses that reach it.
class KeyTarget : public QWidget {
public:
    // Counts only Escape presses that were delivered, so a press swallowed earlier never raises
    // it.
    int escapes = 0;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape) ++escapes;
    }
};

// Treats channels within 1 of each other as grey. For example, (128,129,128) is grey, but
// (128,130,129) is not, because red and green differ by 2.
bool isGrey(const QColor& color) {
    return std::abs(color.red() - color.green()) <= 1 && std::abs(color.green() - color.blue()) <= 1;
}

}  // namespace

TEST_F(ShellAppearanceTest, LightAndDarkAreFixedPalettesAndSystemGivesThePlatformsBack) {
    // Read before any change, so the system case can be compared with the platform's own colour.
    const QColor platformWindow = QApplication::palette().color(QPalette::Window);
    shell->setAppearance(AppAppearance::dark);
    EXPECT_TRUE(platform::ui::Appearance::isDark());
    // The dark setting must install exactly the window colour of Appearance's dark scheme.
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), platform::ui::Appearance::palette(platform::ui::Appearance::Scheme::dark).color(QPalette::Window));
    shell->setAppearance(AppAppearance::light);
    EXPECT_FALSE(platform::ui::Appearance::isDark());
    shell->setAppearance(AppAppearance::system);
    // Going back to system must restore the colour read at the start, not keep light's.
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), platformWindow);
}

TEST_F(ShellAppearanceTest, TheApplicationIconIsDrawnFromThePalettesRecipe) {
    // setApplicationIcon reports success, and the icon must then be set on the whole application.
    ASSERT_TRUE(shell->setApplicationIcon(AppIconRecipe::forPalette(WaveformPalette::ember)));
    EXPECT_FALSE(QApplication::windowIcon().isNull());

    const QImage ember = AppIconArtwork::render(AppIconRecipe::forPalette(WaveformPalette::ember));
    ASSERT_EQ(ember.size(), QSize(1024, 1024));  // 512 points at scale 2
    // The plate's lower edge is its bottom ink.
    const QColor bottom = ember.pixelColor(512, 915);
    const QColor expected = AppIconArtwork::color(AppIconRecipe::forPalette(WaveformPalette::ember).fieldBottom);
    // Only hue and saturation are compared, with tolerances, so the sampled pixel's brightness is
    // left out of the check.
    EXPECT_NEAR(bottom.hueF(), expected.hueF(), 0.02);
    EXPECT_NEAR(bottom.saturationF(), expected.saturationF(), 0.08);

    const QImage mono = AppIconArtwork::render(AppIconRecipe::forPalette(WaveformPalette::mono));
    // Samples every 31st pixel in both directions: 0, 31, … 1023, so 34 by 34 points. Every
    // sampled point of the mono icon must be grey.
    for (int y = 0; y < mono.height(); y += 31)
        for (int x = 0; x < mono.width(); x += 31) ASSERT_TRUE(isGrey(mono.pixelColor(x, y))) << x << "," << y;
    // A scale of 0 must give a null image rather than an empty icon.
    EXPECT_TRUE(AppIconArtwork::render(AppIconRecipe::forPalette(WaveformPalette::ocean), 0).isNull());
}

TEST_F(ShellAppearanceTest, SymbolsAreDrawnInTheirInkAndAnUnknownOneAsAPlaceholder) {
    // The last name is not a known symbol, but it must still render with ink, because the
    // placeholder is drawn for it.
    for (const char* symbol :
         {"arrow.down.circle", "waveform.circle", "waveform.circle.fill", "mic.circle.fill", "exclamationmark.circle.fill",
          "sidebar.leading", "chart.bar.xaxis", "note.text", "clock.arrow.circlepath", "headphones", "gearshape",
          "magnifyingglass", "xmark.circle.fill", "chevron.left", "chevron.right", "chevron.up", "chevron.down", "trash",
          "checkmark.circle.fill", "info.circle", "arrow.up", "arrow.down", "arrow.up.right", "arrow.down.right", "equal", "minus",
          "waveform.badge.mic", "no.such.symbol"}) {
        const QImage image = platform::ui::SymbolImage::render(symbol, Qt::red, 48);
        ASSERT_FALSE(image.isNull()) << symbol;
        int inked = 0;
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 48; ++x) inked += image.pixelColor(x, y).alpha() > 200 && image.pixelColor(x, y).red() > 200;
        EXPECT_GT(inked, 40) << symbol;
    }
    // The unknown name renders above yet does not exist, so the ink seen for it is the
    // placeholder.
    EXPECT_FALSE(platform::ui::SymbolImage::exists("no.such.symbol"));
    EXPECT_TRUE(platform::ui::SymbolImage::render("gearshape", Qt::red, 0).isNull());
}

TEST_F(ShellAppearanceTest, WithoutATrayThereIsNoStatusItem) {
    // No tray is available here, so makeStatusItem gives nullptr and the click callback is never
    // kept.
    EXPECT_EQ(shell->makeStatusItem([] {}), nullptr);
}

TEST_F(ShellAppearanceTest, TheLocalEscapeMonitorSwallowsAConsumedPressOnly) {
    KeyTarget target;
    target.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&target));
    // Changes what the monitor's callback answers between presses.
    bool consume = true;
    int asked = 0;
    // The returned handle keeps the monitor installed until cancel() is called on it.
    auto monitor = shell->addLocalEscapeMonitor([&] {
        ++asked;
        return consume;
    });
    // A consumed press asks the monitor once and never reaches the target's keyPressEvent.
    QTest::keyClick(target.windowHandle(), Qt::Key_Escape);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(target.escapes, 0);

    consume = false;
    // A press the monitor declines goes on to the target, after the monitor is asked a second
    // time.
    QTest::keyClick(target.windowHandle(), Qt::Key_Escape);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(target.escapes, 1);

    // An automatic repeat is not the monitor's.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, QString(), true);
    // sendEvent delivers at once, so the counts below already reflect this repeat. The monitor is
    // not asked, and the target sees it.
    QApplication::sendEvent(target.windowHandle(), &repeat);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(target.escapes, 2);

    // After cancel the monitor is never asked, so even with consume set the press reaches the
    // target.
    monitor.cancel();
    consume = true;
    QTest::keyClick(target.windowHandle(), Qt::Key_Escape);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(target.escapes, 3);
}
