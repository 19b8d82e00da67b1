/*
 * Exercises the main window shell through the fixture's shared services. Each test builds a
 * MainWindowView with shown(), drives the fixture's selection, sidebar and settings models, and
 * checks what the view, its sidebar rows and its current page report or draw. Selection changes
 * reach the view synchronously, while a scheme change needs a processEvents before it shows. SetUp
 * forces reduced motion, and TearDown restores the system scheme and clears that override, so one
 * test's appearance does not leak into the next.
 */
#include "app/NotesDayDraftEditor.hpp"
#include "app/ui/MainWindowView.hpp"
#include "app/ui/NotesView.hpp"
#include "app/ui/PaletteFocusRing.hpp"
#include "app/ui/SidebarNavigation.hpp"
#include "app/ui/SidebarNavigationRow.hpp"
#include "platform/ui/Appearance.hpp"
#include "platform/ui/ReduceMotion.hpp"
#include "tests/app/ui/MainWindowFixture.hpp"
#include "tests/app/ui/UiTestSupport.hpp"

#include <QSplitter>
#include <QTest>

#include <limits>

using namespace quenly;
using namespace quenly::testing;
using ::testsupport::Screenshot;
using Scheme = platform::ui::Appearance::Scheme;

namespace {

// Mixes the UI test base with the main window services, so tests reach models such as selection,
// settings and sidebar directly by name.
class MainWindowViewTest : public UiTest, protected MainWindowServices {
protected:
    void SetUp() override {
        UiTest::SetUp();
        // Forced on for every test here; TearDown resets it to nullopt rather than false, which
        // hands control back to the platform setting.
        platform::ui::ReduceMotion::setOverride(true);
    }
    void TearDown() override {
        platform::ui::Appearance::apply(Scheme::system);
        platform::ui::ReduceMotion::setOverride(std::nullopt);
    }

    // Builds a view over the fixture's content and ports, sizes it to 880 by 640 unless the test
    // passes another size, and waits until the window is exposed, so geometry and painting are
    // real before the caller inspects it. The caller owns the returned view.
    std::unique_ptr<MainWindowView> shown(QSize size = QSize(880, 640)) {
        auto view = std::make_unique<MainWindowView>(content(), ports(), false);
        view->resize(size);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        return view;
    }
};

}  // namespace

TEST_F(MainWindowViewTest, TheTopInsetKeepsTheRowsUnderTheTitleBar) {
    // Pairs of bar height and expected inset. As the table reads, the inset is the height plus 10,
    // clamped to 38..62: 28 gives 38, 32 gives 42, 52 gives 62, and 60 is capped at 62. Zero,
    // infinity and NaN all give the floor of 38.
    const std::vector<std::pair<double, double>> rows{
        {28, 38}, {0, 38}, {32, 42}, {60, 62}, {52, 62}, {std::numeric_limits<double>::infinity(), 38},
        {std::numeric_limits<double>::quiet_NaN(), 38}};
    for (const auto& [height, inset] : rows) EXPECT_EQ(SidebarNavigation::topInset(height), inset) << height;
}

TEST_F(MainWindowViewTest, ArrowsMoveSelectionAndFocusTogetherAndStopAtTheEnds) {
    const auto view = shown();
    SidebarNavigation& sidebar = view->sidebar();
    // Focus is cleared first because, with a row focused, a move would start from that row instead
    // of the selection.
    if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
    // No row focused: the move starts from the selection.
    selection.show(MainWindowSection::history);
    // One step from history lands on sounds, and both the selection and the keyboard focus move
    // with it.
    sidebar.move(1);
    EXPECT_EQ(selection.section(), MainWindowSection::sounds);
    EXPECT_EQ(sidebar.focusedSection(), MainWindowSection::sounds);

    QTest::mouseClick(&sidebar.row(MainWindowSection::dashboard), Qt::LeftButton, {},
                      sidebar.row(MainWindowSection::dashboard).rect().center());
    EXPECT_EQ(selection.section(), MainWindowSection::dashboard);
    // Dashboard is the first row, so Up has nowhere to go and the selection stays put; Down then
    // reaches notes.
    QTest::keyClick(&sidebar.row(MainWindowSection::dashboard), Qt::Key_Up);
    EXPECT_EQ(selection.section(), MainWindowSection::dashboard);
    QTest::keyClick(&sidebar.row(MainWindowSection::dashboard), Qt::Key_Down);
    EXPECT_EQ(selection.section(), MainWindowSection::notes);
    EXPECT_EQ(sidebar.focusedSection(), MainWindowSection::notes);
    // Right is not a navigation key here: notes stays selected.
    QTest::keyClick(&sidebar.row(MainWindowSection::notes), Qt::Key_Right);
    EXPECT_EQ(selection.section(), MainWindowSection::notes);

    // Settings is the last row: Down from it changes nothing, and no other row turns selected.
    selection.show(MainWindowSection::settings);
    sidebar.row(MainWindowSection::settings).setFocus();
    QTest::keyClick(&sidebar.row(MainWindowSection::settings), Qt::Key_Down);
    EXPECT_EQ(selection.section(), MainWindowSection::settings);
    EXPECT_TRUE(sidebar.row(MainWindowSection::settings).isSelected());
    EXPECT_FALSE(sidebar.row(MainWindowSection::notes).isSelected());
}

// Two sidebar rows must never both look chosen: the ring marks keyboard focus, not the focus
// a window's activation or a click leaves behind.
TEST_F(MainWindowViewTest, TheFocusRingFollowsKeyboardFocusOnly) {
    const auto view = shown();
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    SidebarNavigation& sidebar = view->sidebar();
    SidebarNavigationRow& dashboard = sidebar.row(MainWindowSection::dashboard);
    // This focus comes from window activation, not the keyboard. The row holds focus but must not
    // draw the ring, even after the selection moves elsewhere.
    dashboard.setFocus(Qt::ActiveWindowFocusReason);
    selection.show(MainWindowSection::settings);
    EXPECT_TRUE(dashboard.hasFocus());
    EXPECT_FALSE(showsFocusRing(dashboard));

    // Tab is a keyboard move, so whichever widget takes focus next shows the ring.
    QTest::keyClick(&dashboard, Qt::Key_Tab);
    QWidget* tabbed = QApplication::focusWidget();
    ASSERT_NE(tabbed, nullptr);
    EXPECT_NE(tabbed, &dashboard);
    EXPECT_TRUE(showsFocusRing(*tabbed));

    SidebarNavigationRow& history = sidebar.row(MainWindowSection::history);
    // A click selects history and takes focus by mouse, which clears the ring everywhere,
    // including on the tabbed widget.
    QTest::mouseClick(&history, Qt::LeftButton, {}, history.rect().center());
    EXPECT_EQ(selection.section(), MainWindowSection::history);
    EXPECT_FALSE(showsFocusRing(history));
    EXPECT_FALSE(showsFocusRing(*tabbed));

    // An arrow key from the clicked row is keyboard navigation again, so the ring returns on the
    // row it reaches.
    QTest::keyClick(&history, Qt::Key_Down);
    EXPECT_EQ(sidebar.focusedSection(), MainWindowSection::sounds);
    EXPECT_TRUE(showsFocusRing(sidebar.row(MainWindowSection::sounds)));
}

TEST_F(MainWindowViewTest, EachVisitToASectionBuildsItsPageAnew) {
    const auto view = shown();
    EXPECT_EQ(view->page()->objectName(), "dashboardPage");
    selection.show(MainWindowSection::history);
    // Kept only as an address to compare with after history is visited a second time.
    const QWidget* firstVisit = view->page();
    EXPECT_EQ(firstVisit->objectName(), "historyPage");
    selection.show(MainWindowSection::sounds);
    EXPECT_EQ(view->page()->objectName(), "soundsPage");
    selection.show(MainWindowSection::history);
    // A different page object shows that history was rebuilt, not reused, when the selection
    // returned to it.
    EXPECT_NE(view->page(), firstVisit);
}

TEST_F(MainWindowViewTest, PaletteAndSchemeRecolourWithoutRebuildingAndTranslucencyOnlyRepaints) {
    // Starting from the light scheme makes the first theme predictable, with ember as the palette
    // the fixture's settings begin with.
    platform::ui::Appearance::apply(Scheme::light);
    const auto view = shown();
    const QWidget* page = view->page();
    EXPECT_EQ(view->theme(), (MainWindowTheme{WaveformPalette::ember, ColorScheme::light}));
    settings.setWaveformPalette(WaveformPalette::mint);
    EXPECT_EQ(view->theme(), (MainWindowTheme{WaveformPalette::mint, ColorScheme::light}));
    // The window's Highlight role carries the theme's base colour, which is how standard controls
    // pick up the palette tint.
    EXPECT_EQ(view->palette().color(QPalette::Highlight), view->theme().baseColor());  // the controls' tint
    platform::ui::Appearance::apply(Scheme::dark);
    // The scheme change arrives through the event loop, so events are processed before the theme
    // is read.
    QCoreApplication::processEvents();
    EXPECT_EQ(view->theme(), (MainWindowTheme{WaveformPalette::mint, ColorScheme::dark}));
    settings.setMainWindowTranslucency(0.9);
    // The page pointer is the same after a palette switch, a scheme switch and a translucency
    // change, so none of them rebuilt the page.
    EXPECT_EQ(view->page(), page);
}

TEST_F(MainWindowViewTest, ASplitterDragShuttingTheSidebarWritesTheModel) {
    const auto view = shown();
    QSplitter& splitter = view->splitter();
    // Subclassed only to reach QSplitter's protected moveSplitter; the cast applies it to the
    // view's real splitter to simulate a drag.
    struct Mover : QSplitter {
        using QSplitter::moveSplitter;
    };
    // Dragging handle 1 to position 0 shuts the sidebar column, and the view writes that back to
    // the sidebar model as detailOnly.
    static_cast<Mover&>(splitter).moveSplitter(0, 1);
    EXPECT_EQ(sidebar.columnVisibility(), ColumnVisibility::detailOnly);
    EXPECT_FALSE(view->isSidebarShown());
    // Dragging it back out to 200 reopens the column, and the model returns to all.
    static_cast<Mover&>(splitter).moveSplitter(200, 1);
    EXPECT_EQ(sidebar.columnVisibility(), ColumnVisibility::all);
    EXPECT_TRUE(view->isSidebarShown());
}

TEST_F(MainWindowViewTest, TheContentCannotShrinkBelow780By560) {
    const auto view = shown();
    EXPECT_EQ(view->minimumSize(), QSize(780, 560));
}

// Captures every section in light and dark, at the minimum size and at 1200 by 800; each file name
// joins the section title, scheme and width.
TEST_F(MainWindowViewTest, ScreenshotsOfEverySectionInBothSchemesAndSizes) {
    for (const Scheme scheme : {Scheme::light, Scheme::dark}) {
        platform::ui::Appearance::apply(scheme);
        for (const QSize size : {QSize(780, 560), QSize(1200, 800)}) {
            const auto view = shown(size);
            const MainWindowTheme theme = view->theme();
            const QColor window = theme.color(SystemColor::windowBackground);
            // The translucency factor for the expected colours. The backdrop is the window colour
            // at alpha 1 - 0.64 * 0.45 = 0.712, composited over the opaque window colour.
            const double t = 0.45;
            const QColor backdrop = Screenshot::over(QColor::fromRgbF(window.redF(), window.greenF(), window.blueF(),
                                                                      static_cast<float>(1 - 0.64 * t)),
                                                     window);
            for (const auto section : mainWindowSections) {
                selection.show(section);
                // Focus is cleared so no focus ring is captured in the screenshot.
                if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
                QCoreApplication::processEvents();
                const std::string name = std::string("main-window-") + std::string(sectionTitle(section)) + "-" +
                                         (theme.isDark() ? "dark-" : "light-") + std::to_string(size.width());
                const Screenshot shot = screenshotOf(*view, name);
                EXPECT_TRUE(shot.hasSize(size));
                // The wash at the top-left corner: the base colour's top wash over the window colour.
                QColor wash = theme.atmosphereTop();
                // The top wash's alpha is scaled by 0.65 + 0.35 * 0.45 = 0.8075 before it is
                // composited over the backdrop.
                wash.setAlphaF(static_cast<float>(wash.alphaF() * (0.65 + 0.35 * t)));
                EXPECT_TRUE(shot.hasColor(QPoint(0, 0), Screenshot::over(wash, backdrop))) << name;
                // The selected row: its fill inside, its stroke on the edge.
                const std::string row = "sidebarRow." + std::string(sectionTitle(section));
                const QRect rect = shot.child(row);
                // The colour at x = 1 on the row's centre line stands for what the selection fill
                // is drawn over.
                const QColor behind = shot.image().pixelColor(1, rect.center().y());
                const QColor fill = Screenshot::over(theme.selectionFill(), behind);
                // The fill is sampled 4 by 6 points inside the row, and the stroke at x = 2
                // halfway down, each within a tolerance of 4; the stroke is expected composited
                // over the fill.
                EXPECT_TRUE(shot.hasColor(row, QPoint(4, 6), fill, 4)) << name;
                EXPECT_TRUE(shot.hasColor(row, QPoint(2, rect.height() / 2), Screenshot::over(theme.selectionStroke(), fill), 4))
                    << name;
                EXPECT_TRUE(shot.hasInk(row));
            }
            // The selection lives in the shared fixture, so it goes back to dashboard before the
            // next view is built.
            selection.show(MainWindowSection::dashboard);
        }
    }
}

TEST_F(MainWindowViewTest, TheNotesSectionShowsTheNotesPageOverTheApplicationsEditor) {
    // A real notes editor owned by the test, passed in content built by hand, so only the
    // notesEditor differs from the fixture's default.
    const auto notesEditor = NotesDayDraftEditor::create(executor);
    MainWindowContent withEditor{
        .dictation = dictation,
        .history = history,
        .wordUsage = wordUsage,
        .notes = notes,
        .notesEditor = *notesEditor,
        .settings = settings,
        .sidebar = sidebar,
        .updates = updates,
        .loginItem = loginItem,
        .readiness = readiness,
        .selection = selection,
        .soundPlayer = *player,
        .soundLibrary = *library,
        .audioDevices = *audioDevices,
        .toggleSidebar = [this] { sidebar.toggle(); },
    };
    // Never shown: the page swap and the editor's presented state are checked without exposing the
    // window.
    MainWindowView view(withEditor, ports(), false);
    selection.show(MainWindowSection::notes);
    EXPECT_NE(dynamic_cast<NotesView*>(view.page()), nullptr);
    EXPECT_TRUE(notesEditor->isPresented());
    selection.show(MainWindowSection::history);
    // The old page is removed by deferred deletion; flushing those events lets its teardown stop
    // presenting the editor.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(notesEditor->isPresented());

    // A shell over another editor keeps the section's placeholder.
    const auto placeholder = shown();
    selection.show(MainWindowSection::notes);
    EXPECT_EQ(dynamic_cast<NotesView*>(placeholder->page()), nullptr);
}
