/*
 * Tests the status panel controller: where the panel window opens relative to the tray icon or
 * pointer, how its size follows the reported content height, and which events close it. Each panel
 * gets fake screens, pointer and event sources, and a manual executor decides when deferred work
 * runs. FakePanelEvents stores the handler of each live subscription, so a test can fire escape,
 * presses or the app going inactive by hand, and its live counter shows how many monitors are
 * installed. A last test drives the Qt event sources with real key and mouse events.
 */
#include "app/FrameClock.hpp"
#include "app/StatusPanelContentSize.hpp"
#include "app/ui/MenuBarView.hpp"
#include "app/ui/StatusPanelController.hpp"
#include "platform/ui/DesktopCoordinates.hpp"
#include "platform/ui/PanelEventSources.hpp"
#include "platform/ui/QtPanelEventSources.hpp"
#include "platform/ui/StatusPanelWindow.hpp"
#include "tests/app/OverlayFakes.hpp"
#include "tests/app/ShellFakes.hpp"
#include "tests/app/ui/MainWindowFixture.hpp"
#include "tests/app/ui/UiTestSupport.hpp"

#include <QKeyEvent>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

using namespace quenly;
using namespace quenly::testing;
using platform::ui::Point;
using platform::ui::Rect;
using platform::ui::Size;

namespace {

// Hands each monitor's handler to the test while its subscription lives.
class FakePanelEvents final : public platform::ui::PanelEventSources {
public:
    // Stores both handlers until the subscription is cancelled; one subscription stands for escape
    // and local presses together.
    platform::runtime::Subscription monitorLocal(std::function<void()> onEscape,
                                                 std::function<void(Point)> onPress) override {
        escape = std::move(onEscape);
        localPress = std::move(onPress);
        // The comma operator clears both handlers in a single lambda body.
        return watched([this] { escape = nullptr, localPress = nullptr; });
    }
    platform::runtime::Subscription monitorGlobalPresses(std::function<void(Point)> onPress) override {
        globalPress = std::move(onPress);
        return watched([this] { globalPress = nullptr; });
    }
    platform::runtime::Subscription observeResignActive(std::function<void()> onResign) override {
        resign = std::move(onResign);
        return watched([this] { resign = nullptr; });
    }

    // Counts subscriptions not yet cancelled; an open panel holds three (local, global presses,
    // resign active).
    int live = 0;
    std::function<void()> escape;
    std::function<void(Point)> localPress;
    std::function<void(Point)> globalPress;
    std::function<void()> resign;

private:
    // Wraps a clearing action so that cancelling decrements live and then drops the stored
    // handler.
    platform::runtime::Subscription watched(std::function<void()> clear) {
        ++live;
        return platform::runtime::Subscription([this, clear = std::move(clear)] {
            --live;
            clear();
        });
    }
};

// A 1280 x 800 screen whose top 24 points are the tray bar; the icon sits in it.
class StatusPanelControllerTest : public UiTest, protected MainWindowServices {
protected:
    StatusPanelControllerTest() {
        // Screen frame 1280 x 800 with a visible frame 776 high from y 0; y grows upward, so the
        // tray bar is the top band from 776 to 800.
        screens->list = {{{{0, 0}, {1280, 800}}, {{0, 0}, {1280, 776}}}};
    }

    std::unique_ptr<StatusPanelController> makePanel() {
        return std::make_unique<StatusPanelController>(
            StatusPanelPorts{.anchor = [this] { return icon; },
                             .screens = screens,
                             .pointer = pointer,
                             .events = events,
                             .executor = executor,
                             .frames = frames},
            MenuBarContent{.dictation = dictation,
                           .readiness = readiness,
                           .history = history,
                           .settings = settings,
                           .soundPlayer = *player,
                           .soundLibrary = *library,
                           .contentSize = size,
                           .openSettings = {},
                           .openSounds = {},
                           .quit = {}});
    }

    // The icon spans x 600 to 624 in the tray bar, centred at x 612.
    std::optional<Rect> icon = Rect{{600, 776}, {24, 24}};
    std::shared_ptr<FakeScreens> screens = std::make_shared<FakeScreens>();
    std::shared_ptr<FakePointer> pointer = std::make_shared<FakePointer>();
    std::shared_ptr<FakePanelEvents> events = std::make_shared<FakePanelEvents>();
    StatusPanelContentSize size;
    FrameClock frames{executor, executor.clock()};
};

}  // namespace

TEST_F(StatusPanelControllerTest, ThePanelIs320WideAndAsTallAsItsContentWithin132And420) {
    const auto panel = makePanel();
    panel->show();
    // Before any report the height comes from the view's own fitting height, held within 132 to
    // 420.
    const double fitting = std::clamp<double>(panel->view().fittingHeight(), 132, 420);
    EXPECT_EQ(panel->window().frame().size, (Size{320, fitting}));
    // Each report is clamped: 90 rises to 132, 600 falls to 420 and 250 stays.
    const std::vector<std::pair<double, double>> rows{{90, 132}, {600, 420}, {250, 250}};
    for (const auto& [reported, height] : rows) {
        size.report(reported);
        EXPECT_EQ(panel->window().frame().size, (Size{320, height})) << reported;
    }
}

TEST_F(StatusPanelControllerTest, ThePanelHangs6BelowTheIconCentredAndInsideTheScreen) {
    const auto panel = makePanel();
    panel->show();
    size.report(200);
    // The icon centre 612 minus half of 320 gives x 452; the icon's bottom 776 minus a 6-point gap
    // and the 200 height gives y 570.
    EXPECT_EQ(panel->window().frame(), (Rect{{452, 570}, {320, 200}}));
    panel->orderOut();
    icon = Rect{{1256, 776}, {24, 24}};
    panel->show();
    // Centred on an icon at 1268 the panel would end at 1428, so it is pulled back to end at 1272,
    // 8 short of the screen's right edge.
    EXPECT_EQ(panel->window().frame().maxX(), 1272);
}

TEST_F(StatusPanelControllerTest, WithoutAnIconThePanelHangsFromThePointer) {
    icon = std::nullopt;
    pointer->at = {700, 700};
    const auto panel = makePanel();
    panel->show();
    size.report(200);
    // Centred on the 1-point rectangle at the pointer, then put on whole pixels.
    EXPECT_EQ(panel->window().frame(), (Rect{{541, 494}, {320, 200}}));
}

TEST_F(StatusPanelControllerTest, WithoutAScreenNothingOpensAndNothingIsWatched) {
    // With no screens and no main screen the panel has nowhere to open.
    screens->list.clear();
    screens->mainIndex = std::nullopt;
    const auto panel = makePanel();
    panel->show();
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(events->live, 0);
    // Nothing captures the front application when the panel does not open.
    EXPECT_EQ(dictation.harness->insertion->targetCaptures, 0);
}

TEST_F(StatusPanelControllerTest, OpeningRemembersTheApplicationInFrontBeforeTakingTheFocus) {
    const auto panel = makePanel();
    auto& insertion = *dictation.harness->insertion;
    panel->show();
    // The front application is captured once per opening, and closing does not capture it again.
    EXPECT_EQ(insertion.targetCaptures, 1);
    panel->orderOut();
    EXPECT_EQ(insertion.targetCaptures, 1);
}

TEST_F(StatusPanelControllerTest, AReportWhileOpenReplacesThePanelInPlaceAndWhileClosedWaits) {
    const auto panel = makePanel();
    panel->show();
    size.report(300);
    // A height of 300 keeps the top 6 below the icon, so y drops to 770 minus 300, which gives
    // 470.
    EXPECT_EQ(panel->window().frame(), (Rect{{452, 470}, {320, 300}}));
    // Zero, negative, infinite and NaN heights are all disregarded.
    for (const double ignored : {0.0, -1.0, std::numeric_limits<double>::infinity(), std::nan("")}) size.report(ignored);
    EXPECT_EQ(panel->window().frame().size.height, 300);
    panel->orderOut();
    size.report(160);
    // A report while closed is kept and applied only at the next show.
    EXPECT_EQ(panel->window().frame().size.height, 300);
    panel->show();
    EXPECT_EQ(panel->window().frame().size.height, 160);
}

TEST_F(StatusPanelControllerTest, EscapeAndPressesOutsideCloseWhilePressesOnThePanelOrIconDoNot) {
    const auto panel = makePanel();
    panel->show();
    // Reporting 200 fixes the frame at 452, 570, 320 x 200 for every row below; the panel is then
    // closed so each row opens it afresh.
    size.report(200);
    panel->orderOut();
    struct Row {
        const char* name;
        Point at;
        bool global;
        bool closes;
    };
    // The panel covers x 452 to 772 and y 570 to 770; 610, 790 lies on the icon, and 100, 100 lies
    // outside both.
    const std::vector<Row> rows{
        {"inside the panel", {600, 650}, false, false},
        {"on the icon", {610, 790}, false, false},
        {"elsewhere in this application", {100, 100}, false, true},
        {"inside the panel, another application", {600, 650}, true, false},
        {"elsewhere, another application", {100, 100}, true, true},
    };
    for (const auto& row : rows) {
        panel->show();
        (row.global ? events->globalPress : events->localPress)(row.at);
        if (row.global) {
            EXPECT_TRUE(panel->isVisible()) << row.name << ": a later turn closes";
            // A press in another application closes the panel only when the executor runs the
            // deferred close.
            executor.runUntilIdle();
        }
        EXPECT_EQ(panel->isVisible(), !row.closes) << row.name;
        // Closing cancels all three monitors, while a press that keeps the panel open leaves them
        // installed.
        EXPECT_EQ(events->live, row.closes ? 0 : 3) << row.name;
        panel->orderOut();
    }
    panel->show();
    events->escape();
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(events->live, 0);
}

TEST_F(StatusPanelControllerTest, TheApplicationGoingInactiveClosesOnALaterTurn) {
    const auto panel = makePanel();
    panel->show();
    events->resign();
    EXPECT_TRUE(panel->isVisible());
    executor.runUntilIdle();
    EXPECT_FALSE(panel->isVisible());
    // The deferred close also removes the dismissal monitors.
    EXPECT_FALSE(panel->hasDismissalHandling());
}

TEST_F(StatusPanelControllerTest, ShowingAgainInstallsOneSetOfMonitors) {
    const auto panel = makePanel();
    panel->show();
    panel->show();
    // A second show while open does not add monitors, and a second orderOut does not cancel
    // anything twice.
    EXPECT_EQ(events->live, 3);
    panel->orderOut();
    panel->orderOut();
    EXPECT_EQ(events->live, 0);
}

TEST_F(StatusPanelControllerTest, ThePanelAndItsContentSizeMayGoInEitherOrder) {
    // Destroys the panel and its content size in both orders; the test passes by not crashing.
    for (const bool panelFirst : {true, false}) {
        SCOPED_TRACE(panelFirst ? "panel first" : "content size first");
        auto contentSize = std::make_unique<StatusPanelContentSize>();
        auto panel = std::make_unique<StatusPanelController>(
            StatusPanelPorts{.anchor = [this] { return icon; },
                             .screens = screens,
                             .pointer = pointer,
                             .events = events,
                             .executor = executor,
                             .frames = frames},
            MenuBarContent{.dictation = dictation,
                           .readiness = readiness,
                           .history = history,
                           .settings = settings,
                           .soundPlayer = *player,
                           .soundLibrary = *library,
                           .contentSize = *contentSize,
                           .openSettings = {},
                           .openSounds = {},
                           .quit = {}});
        panel->show();
        if (panelFirst) {
            panel.reset();
            // With the panel gone, this report reaches no listener.
            contentSize->report(240);  // tells nobody
        }
        contentSize.reset();
        panel.reset();
    }
}

TEST(QtPanelEventSourcesTest, EscapeOnceNotItsRepeatsAndPressesPassOn) {
    testApplication();
    platform::ui::QtPanelEventSources sources;
    QWidget window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    int escapes = 0;
    std::vector<Point> presses;
    platform::runtime::Subscription monitor;
    monitor = sources.monitorLocal(
        [&] {
            ++escapes;
            // Cancelling its own subscription from inside the handler must be allowed while the
            // event is being delivered.
            monitor.cancel();  // as closing the panel does, from inside the handler
        },
        [&](Point at) { presses.push_back(at); });
    QTest::keyPress(window.windowHandle(), Qt::Key_Escape);
    // An auto-repeated Escape, the last constructor argument, is not counted as a second escape.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, QString(), true);
    QCoreApplication::sendEvent(window.windowHandle(), &repeat);
    EXPECT_EQ(escapes, 1);

    // A fresh monitor confirms that repeats are ignored on their own, and not only because the
    // first monitor was cancelled.
    auto pressMonitor = sources.monitorLocal([&] { ++escapes; }, [&](Point at) { presses.push_back(at); });
    QKeyEvent held(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, QString(), true);
    QCoreApplication::sendEvent(window.windowHandle(), &held);
    EXPECT_EQ(escapes, 1);
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    ASSERT_EQ(presses.size(), 1u);
    // The press arrives in desktop coordinates, converted from the window's global Qt position.
    EXPECT_EQ(presses[0], platform::ui::DesktopCoordinates::fromQt(window.mapToGlobal(QPoint(5, 5))));
    QCoreApplication::processEvents();
}
