#include "app/ui/TracklistRow.hpp"

#include "app/ui/ThemeEnvironment.hpp"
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

    TracklistRow* row(TracklistRow::Content content, const char* name) {
        auto* made = new TracklistRow(std::move(content), [this] { ++plays; }, {});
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

    MainWindowTheme theme{WaveformPalette::ember, ColorScheme::light};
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

}  // namespace
}  // namespace quenly
