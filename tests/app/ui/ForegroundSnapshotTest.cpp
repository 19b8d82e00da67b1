/*
 * Tests the snapshot the main window takes while the translucency slider is dragged: during a drag
 * the splitter gets a graphics effect, the sidebar and page stop repainting, yet the backdrop and
 * the slider handle follow each move. Setup shows the window, opens Settings at its Appearance tab
 * with Reduce Motion forced on and finds the slider by object name. PaintCounter counts paint
 * events on a widget without blocking them. Ending the drag, resizing the window or leaving the
 * page must drop the snapshot or take a fresh one.
 */
#include "app/ui/ForegroundSnapshot.hpp"

#include "app/ui/MainWindowView.hpp"
#include "app/ui/SettingsView.hpp"
#include "app/ui/SidebarNavigation.hpp"
#include "app/ui/TranslucencySlider.hpp"
#include "platform/ui/ReduceMotion.hpp"
#include "tests/app/ui/MainWindowFixture.hpp"
#include "tests/app/ui/UiTestSupport.hpp"

#include <QSplitter>
#include <QTest>

using namespace quenly;
using namespace quenly::testing;

namespace {

class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget& widget) { widget.installEventFilter(this); }
    int paints = 0;

protected:
    // Returning false lets the widget paint as usual; only the count is added.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

class ForegroundSnapshotTest : public UiTest, protected MainWindowServices {
protected:
    void SetUp() override {
        UiTest::SetUp();
        platform::ui::ReduceMotion::setOverride(true);
        view.resize(880, 640);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        selection.show(MainWindowSection::settings);
        // Section and tab changes are processed over several turns, so settle runs three before
        // the next step.
        settle();
        auto* page = dynamic_cast<SettingsView*>(view.page());
        ASSERT_NE(page, nullptr);
        page->selectTab(SettingsTab::appearance);
        settle();
        slider = view.findChild<TranslucencySlider*>(QStringLiteral("translucencySlider"));
        ASSERT_NE(slider, nullptr);
    }
    void TearDown() override { platform::ui::ReduceMotion::setOverride(std::nullopt); }
    static void settle() {
        // Three turns let posted updates, layout and the paints they cause all complete.
        for (int turn = 0; turn < 3; ++turn) QCoreApplication::processEvents();
    }
    QImage shown() { return view.grab().toImage(); }

    MainWindowView view{content(), ports(), false};
    TranslucencySlider* slider = nullptr;
};

}  // namespace

TEST_F(ForegroundSnapshotTest, ADragRepaintsTheBackdropAndTheDraggedSliderButNotTheSidebarOrPage) {
    PaintCounter sidebar(view.sidebar());
    PaintCounter dragged(*slider);
    // Outside a drag, a new value repaints everything as before.
    settings.setMainWindowTranslucency(0.3);
    settle();
    EXPECT_EQ(view.splitter().graphicsEffect(), nullptr);
    EXPECT_GT(sidebar.paints, 0);

    // Pressing the slider starts the drag; setting a position then makes the window install the
    // snapshot effect.
    slider->setSliderDown(true);
    slider->setSliderPosition(400);
    settle();
    ASSERT_NE(view.splitter().graphicsEffect(), nullptr);
    // Counts are zeroed only after the snapshot is in place, so its own first paint isn't counted.
    sidebar.paints = dragged.paints = 0;
    const QRect sliderArea(slider->mapTo(&view, QPoint(0, 0)), slider->size());
    const QImage before = shown();
    for (const int position : {500, 600, 700}) {
        slider->setSliderPosition(position);
        settle();
    }
    const QImage after = shown();
    EXPECT_EQ(sidebar.paints, 0);
    // Each of the three moves repaints the slider at least once.
    EXPECT_GE(dragged.paints, 3);
    int changedOutsideTheSlider = 0;
    for (int y = 0; y < after.height(); ++y)
        for (int x = 0; x < after.width(); ++x)
            if (!sliderArea.contains(x, y) && after.pixel(x, y) != before.pixel(x, y)) ++changedOutsideTheSlider;
    // More than 10000 pixels outside the slider changing means the backdrop follows the
    // translucency, while the sidebar itself was not repainted.
    EXPECT_GT(changedOutsideTheSlider, 10000) << "the backdrop follows the drag";
    EXPECT_NE(after.copy(sliderArea), before.copy(sliderArea)) << "the handle follows the drag";

    // The drag ends: the snapshot goes and everything is drawn afresh.
    slider->setSliderDown(false);
    settle();
    EXPECT_EQ(view.splitter().graphicsEffect(), nullptr);
    EXPECT_GT(sidebar.paints, 0);
    // The last position, 700, ends as a translucency of 0.7.
    EXPECT_NEAR(settings.mainWindowTranslucency(), 0.7, 1e-9);
}

TEST_F(ForegroundSnapshotTest, AForegroundResizedOrLeftDuringADragIsDrawnAfresh) {
    slider->setSliderDown(true);
    slider->setSliderPosition(400);
    settle();
    ASSERT_NE(view.splitter().graphicsEffect(), nullptr);
    PaintCounter sidebar(view.sidebar());
    // A resize during the drag must repaint the sidebar, since the old snapshot no longer fits.
    view.resize(920, 660);
    settle();
    (void)shown();
    EXPECT_GT(sidebar.paints, 0) << "a resize takes a new snapshot";

    // Leaving the page mid-drag ends the drag, and with it the snapshot.
    selection.show(MainWindowSection::history);
    settle();
    (void)shown();
    settle();
    EXPECT_EQ(view.splitter().graphicsEffect(), nullptr);
}
