#include "app/ui/TracklistRow.hpp"

#include "app/FrameClock.hpp"
#include "app/ui/ThemeEnvironment.hpp"
#include "platform/runtime/ManualExecutor.hpp"
#include "platform/ui/ReduceMotion.hpp"
#include "tests/app/ui/UiTestSupport.hpp"

#include <QEnterEvent>
#include <QVBoxLayout>

namespace quenly {
namespace {

class TracklistRowTest : public testing::UiTest {
protected:
    TracklistRowTest() { platform::ui::ReduceMotion::setOverride(true); }
    ~TracklistRowTest() override { platform::ui::ReduceMotion::setOverride(std::nullopt); }

    TracklistRow* row(TracklistRow::Content content, const char* name, FrameClock* clock = nullptr) {
        auto* made = new TracklistRow(std::move(content), [this] { ++plays; }, {}, clock);
        made->setObjectName(name);
        made->setFixedWidth(240);
        column->addWidget(made);
        return made;
    }
    void show() {
        window.setAutoFillBackground(true);
        QPalette colors = window.palette();
        colors.setColor(QPalette::Window, Qt::white);
        window.setPalette(colors);
        ThemeEnvironment::set(&window, theme);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        if (QWidget* focused = window.focusWidget()) focused->clearFocus();
    }
    static void hover(TracklistRow* row) {
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QApplication::sendEvent(row, &enter);
        row->finishAnimations();
    }

    // The darkest pixel of the row's leading mark and its column, over the white window.
    static std::pair<int, int> darkestMark(const testsupport::Screenshot& shot, const std::string& name) {
        const QRect row = shot.child(name);
        int darkest = 0;
        int column = -1;
        for (int x = row.left() + 10; x < row.left() + 28; ++x) {
            // The glyph's 11 points about the middle, clear of the selection border.
            for (int y = row.center().y() - 6; y <= row.center().y() + 6; ++y) {
                const int darkness = 255 - qGray(shot.image().pixel(x, y));
                if (darkness > darkest) {
                    darkest = darkness;
                    column = x - row.left();
                }
            }
        }
        return {darkest, column};
    }

    MainWindowTheme theme{WaveformPalette::ember, ColorScheme::light};
    platform::runtime::ManualExecutor executor;
    FrameClock frames{executor, executor.clock()};
    QWidget window;
    QVBoxLayout* column = new QVBoxLayout(&window);
    int plays = 0;
};

TEST_F(TracklistRowTest, MarksHoverPlayingAndDimmedRows) {
    auto* idle = row({1, "Drops", "Ann", "3:05", false, true, std::nullopt}, "idle");
    auto* playing = row({2, "Waves", "Bo", std::nullopt, true, true, std::nullopt}, "playing");
    auto* dimmed = row({3, "Wind", "Cy", "1:00", false, false, std::nullopt}, "dimmed");
    show();
    EXPECT_FALSE(idle->leadingSymbol());
    hover(idle);
    EXPECT_EQ(idle->leadingSymbol(), "play.fill");
    hover(playing);
    EXPECT_EQ(playing->leadingSymbol(), "waveform");
    hover(dimmed);
    EXPECT_FALSE(dimmed->leadingSymbol());  // no play glyph where nothing can play yet
    QTest::mouseClick(dimmed, Qt::LeftButton, {}, dimmed->rect().center());
    EXPECT_EQ(plays, 1);  // but the click still runs
    EXPECT_EQ(dimmed->menu(), nullptr);

    const auto shot = testing::screenshotOf(window, "tracklist-rows");
    const QColor selection = testsupport::Screenshot::over(theme.selectionFill(), Qt::white);
    EXPECT_TRUE(shot.hasColor("playing", QPoint(120, 4), selection, 6));
    // The dimmed row's hover fill is drawn at half opacity.
    const QColor hoverFill = testsupport::Screenshot::over(theme.hoverFill(), Qt::white);
    const QColor halfHover = testsupport::Screenshot::over(
        QColor(hoverFill.red(), hoverFill.green(), hoverFill.blue(), 128), Qt::white);
    EXPECT_TRUE(shot.hasColor("dimmed", QPoint(120, 4), halfHover, 6));
    EXPECT_TRUE(shot.hasInk("playing"));
}

TEST_F(TracklistRowTest, ThePlayingWaveformLightsItsBarsInTurn) {
    // {seconds into the sweep, bar, opacity}
    const struct {
        double seconds;
        int layer;
        double opacity;
    } cases[] = {
        {0, 0, TracklistRow::waveformDimmed},   // a sweep starts with every bar resting
        {0.2, 0, 1},                            // one step later the first bar is lit
        {0.2, 1, TracklistRow::waveformDimmed},
        {0.3, 0, 0.675},                        // half way, two bars share the light
        {0.3, 1, 0.675},
        {1.2, 5, 1},                            // the last bar
        {1.4, 5, TracklistRow::waveformDimmed},  // and the sweep begins again
        {1.6, 0, 1},
        {-1, 0, TracklistRow::waveformDimmed},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(TracklistRow::waveformOpacity(c.seconds, c.layer), c.opacity, 1e-9)
            << c.seconds << " s, bar " << c.layer;
    }
}

TEST_F(TracklistRowTest, OnlyAPlayingRowAnimatesItsWaveformAndNotWithReducedMotion) {
    auto* still = row({1, "Still", "Ann", std::nullopt, true, true, std::nullopt}, "still", &frames);
    platform::ui::ReduceMotion::setOverride(false);
    auto* playing = row({2, "Waves", "Bo", std::nullopt, true, true, std::nullopt}, "playing", &frames);
    auto* idle = row({3, "Wind", "Cy", std::nullopt, false, true, std::nullopt}, "idle", &frames);
    show();
    playing->finishAnimations();  // the selection fill, which eases in on real time
    EXPECT_FALSE(still->isWaveformAnimating());
    EXPECT_TRUE(playing->isWaveformAnimating());
    EXPECT_FALSE(idle->isWaveformAnimating());

    executor.advance(0.6);  // the third bar lit, the others resting
    const auto lit = testing::screenshotOf(window, "tracklist-waveform-lit");
    executor.advance(0.8);  // between two sweeps: every bar resting
    const auto resting = testing::screenshotOf(window, "tracklist-waveform-resting");
    const auto [litDarkness, litColumn] = darkestMark(lit, "playing");
    const auto [restingDarkness, restingColumn] = darkestMark(resting, "playing");
    EXPECT_GT(litDarkness, restingDarkness + 30);
    // The tall middle bar, about 5 points into the 11-point glyph centred in the 18-point box.
    EXPECT_GE(litColumn, 17);
    EXPECT_LE(litColumn, 21);
    // Reduced motion draws the glyph whole and still.
    EXPECT_GT(darkestMark(lit, "still").first, restingDarkness + 30);
    EXPECT_EQ(darkestMark(lit, "still"), darkestMark(resting, "still"));
}

}  // namespace
}  // namespace quenly
