/*
 * Checks ShellMainWindow over the content and ports that MainWindowServices supplies. The areas
 * covered are its title, size and menu bar, the shortcuts and enabled state of its menu items, and
 * how closing behaves. Depending on setClosingMinimizes, closing either hides the window or
 * refuses and minimises it instead. The sidebar button's label and toggling are checked too, along
 * with a screenshot of the drawn content. Each test builds its own window, and only tests that
 * press keys or grab pixels wait for the window to be exposed.
 */
#include "app/BackgroundSoundPlayer.hpp"
#include "app/DailyNoteWriter.hpp"
#include "app/DailyNotesStore.hpp"
#include "app/HistoryStore.hpp"
#include "app/LoginItemController.hpp"
#include "app/MainWindowSelectionModel.hpp"
#include "app/SidebarVisibilityModel.hpp"
#include "app/SettingsStore.hpp"
#include "app/SoundPackLibrary.hpp"
#include "app/SystemLoginItemService.hpp"
#include "app/UpdateController.hpp"
#include "app/ui/MainWindowView.hpp"
#include "app/ui/ShellMainWindow.hpp"
#include "platform/foundation/Calendar.hpp"
#include "platform/foundation/TimeZone.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/runtime/ManualExecutor.hpp"
#include "platform/runtime/ThreadPool.hpp"
#include "tests/support/TemporaryFolder.hpp"
#include "tests/app/ShellFakes.hpp"
#include "tests/app/ui/MainWindowFixture.hpp"
#include "tests/app/ui/UiTestSupport.hpp"

#include <QAction>
#include <QImage>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <memory>

#include <gtest/gtest.h>

using namespace quenly;
using namespace quenly::testing;

namespace {

// The main window and the panel content over their services.
class ShellMainWindowTest : public UiTest, protected MainWindowServices {};

// Joins the menu bar's top-level titles in bar order, giving "Vellora,Edit,Window" for the
// standard menu.
QString titles(const QMenuBar& bar) {
    QStringList names;
    for (const QAction* menu : bar.actions()) names << menu->text();
    return names.join(",");
}

}  // namespace

TEST_F(ShellMainWindowTest, TheWindowIsVelloraAt880By640WithItsMenusInTheMenuBar) {
    ShellMainWindow window(content(), ports());
    std::vector<MenuAction> performed;
    // The second callback records each performed item's action. The third decides whether an item
    // is enabled, and here only Check for Updates is disabled.
    window.setMainMenu(
        MainMenu::standard(), [&](const MenuItem& item) { performed.push_back(item.action); },
        [](MenuAction action) { return action != MenuAction::checkForUpdates; });

    EXPECT_EQ(window.windowTitle(), "Vellora");
    EXPECT_EQ(window.size(), QSize(880, 640));
    EXPECT_EQ(titles(*window.menuBar()), "Vellora,Edit,Window");

    std::map<QString, QString> shortcuts;
    std::map<QString, bool> enabled;
    // Indexes every menu QAction by its visible text. std::map's operator[] then yields "" or
    // false for a title that is not present.
    for (const auto& [item, action] : window.menuActions()) {
        shortcuts[action->text()] = action->shortcut().toString();
        enabled[action->text()] = action->isEnabled();
    }
    EXPECT_EQ(shortcuts["Settings…"], "Ctrl+,");
    EXPECT_EQ(shortcuts["Hide Vellora"], "Ctrl+H");
    EXPECT_EQ(shortcuts["Quit Vellora"], "Ctrl+Q");
    EXPECT_EQ(shortcuts["Redo"], "Ctrl+Shift+Z");
    // An item with no shortcut reports an empty string.
    EXPECT_EQ(shortcuts["Check for Updates…"], "");
    EXPECT_EQ(shortcuts["Zoom"], "");
    EXPECT_FALSE(enabled["Check for Updates…"]);
    EXPECT_TRUE(enabled["Settings…"]);

    // The window must be exposed before key clicks can reach its shortcuts.
    window.makeKeyAndOrderFront();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::keyClick(&window, Qt::Key_Comma, Qt::ControlModifier);
    QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
    // Both shortcuts go through the perform callback, in the order they were pressed.
    EXPECT_EQ(performed, (std::vector<MenuAction>{MenuAction::openSettings, MenuAction::terminate}));
}

TEST_F(ShellMainWindowTest, ClosingOnlyHidesAndTheSameWindowComesBack) {
    ShellMainWindow window(content(), ports());
    window.makeKeyAndOrderFront();
    EXPECT_TRUE(window.isVisible());
    // close() only hides the window, so the same object can be shown again without being rebuilt.
    window.close();
    EXPECT_FALSE(window.isVisible());
    window.makeKeyAndOrderFront();
    EXPECT_TRUE(window.isVisible());
}

// Without a tray icon, a hidden window would leave nothing on screen to bring it back by.
TEST_F(ShellMainWindowTest, WithoutATrayIconClosingMinimisesAndATrayThatGoesGivesTheHiddenWindowBack) {
    ShellMainWindow window(content(), ports());
    // With minimising on, close() returns false, and the window stays visible but minimised.
    window.setClosingMinimizes(true);
    window.makeKeyAndOrderFront();
    EXPECT_FALSE(window.close());
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.isMinimized());
    // Bringing the window forward also restores it from minimised.
    window.makeKeyAndOrderFront();
    EXPECT_FALSE(window.isMinimized());

    // With minimising off, close() succeeds and hides the window.
    window.setClosingMinimizes(false);
    EXPECT_TRUE(window.close());
    EXPECT_FALSE(window.isVisible());
    // Turning minimising back on re-shows the window that closing hid, minimised, so something
    // stays on screen to restore it by.
    window.setClosingMinimizes(true);
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.isMinimized());
}

TEST_F(ShellMainWindowTest, AWindowNeverShownStaysHiddenWhenTheTrayGoes) {
    ShellMainWindow window(content(), ports());
    // The window was never shown, so switching minimising off and on leaves it hidden.
    window.setClosingMinimizes(false);
    window.setClosingMinimizes(true);
    EXPECT_FALSE(window.isVisible());
}

TEST_F(ShellMainWindowTest, TheSidebarButtonTogglesTheSidebarAndCarriesItsLabel) {
    ShellMainWindow window(content(), ports());
    // The label serves as both the tooltip and the accessible name, and the symbol name gives a
    // non-null icon.
    window.setSidebarButton("sidebar.leading", "Hide Sidebar");
    EXPECT_EQ(window.sidebarButton().toolTip(), "Hide Sidebar");
    EXPECT_EQ(window.sidebarButton().accessibleName(), "Hide Sidebar");
    EXPECT_FALSE(window.sidebarButton().icon().isNull());

    window.makeKeyAndOrderFront();
    EXPECT_TRUE(window.view().isSidebarShown());
    // The first click sets the sidebar model to detailOnly and the view hides the sidebar. The
    // second click shows it again.
    QTest::mouseClick(&window.sidebarButton(), Qt::LeftButton);
    EXPECT_EQ(sidebar.columnVisibility(), ColumnVisibility::detailOnly);
    EXPECT_FALSE(window.view().isSidebarShown());
    QTest::mouseClick(&window.sidebarButton(), Qt::LeftButton);
    EXPECT_TRUE(window.view().isSidebarShown());
}

TEST_F(ShellMainWindowTest, AScreenshotShowsTheWindowsContent) {
    ShellMainWindow window(content(), ports());
    window.makeKeyAndOrderFront();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QImage shot = window.grab().toImage();
    ASSERT_FALSE(shot.isNull());
    // grab() works in device pixels, so at a ratio of 2 the image is 1760 by 1280.
    EXPECT_EQ(shot.size(), QSize(880, 640) * window.devicePixelRatio());
    // The sidebar and the page are drawn: the picture is not one flat colour.
    const QColor corner = shot.pixelColor(shot.width() - 2, shot.height() - 2);
    bool varied = false;
    // Scans a 7-pixel grid and stops at the first pixel that differs from the corner.
    for (int y = 0; y < shot.height() && !varied; y += 7)
        for (int x = 0; x < shot.width() && !varied; x += 7) varied = shot.pixelColor(x, y) != corner;
    EXPECT_TRUE(varied);
}
