/*
 * Drives AppDelegate through its builders, with fakes for the shell UI, system events, dictation
 * control, notes editor, login service and audio hardware. A ManualExecutor is the main executor,
 * so queued tasks and time move only when a test runs or advances them. Builders append their
 * names to `built`, and the fakes append what they do to the shared `log`, so tests can assert the
 * order of construction, launch steps, tray and taskbar changes, and the quit procedure as lists
 * of strings. The quit tests follow the deferral that flushes the notes editor and settles the
 * daily note. A user quit waits without limit; a system quit is bounded.
 */
#include "app/AppDelegate.hpp"

#include "app/AudioDeviceRouter.hpp"
#include "app/BackgroundSoundPlayer.hpp"
#include "app/DailyNoteWriter.hpp"
#include "app/DailyNotesStore.hpp"
#include "app/HistoryStore.hpp"
#include "app/LoginItemController.hpp"
#include "app/NotesDayDraftEditor.hpp"
#include "app/PermissionService.hpp"
#include "app/SettingsStore.hpp"
#include "app/SoundPackLibrary.hpp"
#include "app/UpdateController.hpp"
#include "app/WordUsageStore.hpp"
#include "platform/foundation/Calendar.hpp"
#include "platform/foundation/TimeZone.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/runtime/ManualExecutor.hpp"
#include "platform/runtime/ThreadPool.hpp"
#include "app/DictationReadinessModel.hpp"
#include "tests/app/CaptureFakes.hpp"
#include "tests/app/DictationCoordinatorFakes.hpp"
#include "tests/app/ShellFakes.hpp"
#include "tests/support/CapturedLog.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using namespace quenly;
using namespace quenly::testing;
using platform::foundation::Calendar;
using platform::foundation::TimeZone;
using platform::foundation::UserDefaults;
using platform::runtime::ManualExecutor;
using Event = platform::system::SystemEvents::Event;

namespace {

// Reports microphone access and process trust as already granted and ignores requests, so
// permission checks never hold up a test.
class NoPermissions final : public PermissionPlatform {
public:
    MicrophoneAuthorization microphoneAuthorization() override { return MicrophoneAuthorization::authorized; }
    void requestMicrophoneAccess(std::function<void(bool)>) override {}
    bool isProcessTrusted() override { return true; }
    bool isProcessTrustedWithPrompt() override { return true; }
    void openSettings(std::string_view) override {}
};

// registerItem always throws, so turning the login item on fails and leaves a failure message.
// Tests change `current` to make the service report a different state.
class FakeLoginItemService final : public LoginItemService {
public:
    LoginItemState current = LoginItemState::disabled;
    LoginItemState state() const override { return current; }
    void registerItem() override { throw std::runtime_error("refused"); }
    void unregisterItem() override {}
};

// The entries of `log` from the first `from` on.
Log after(const Log& log, const std::string& from) {
    // If `from` is absent, find returns end and the result is empty.
    const auto start = std::find(log.begin(), log.end(), from);
    return Log(start, log.end());
}

bool contains(const Log& log, const std::string& entry) { return std::find(log.begin(), log.end(), entry) != log.end(); }

class AppDelegateTest : public ::testing::Test {
protected:
    // The settings file lives in this test's own temporary folder.
    AppDelegateTest() { defaults = std::make_shared<UserDefaults>(folder / "settings.json"); }
    // Tasks still waiting go first, while everything they touch is alive.
    ~AppDelegateTest() override { executor.stop(); }

    AppDelegate::Builders builders() {
        // Each builder calls this first, so `built` records the order in which the delegate asks
        // for its services.
        auto note = [this](const char* name) { built.push_back(name); };
        return AppDelegate::Builders{
            .history = [=, this] { note("history"); return std::make_shared<HistoryStore>(folder / "history.json", 500); },
            .notes =
                [=, this] {
                    note("notes");
                    auto writer = std::make_shared<DailyNoteWriter>(executor, pool);
                    return std::make_shared<DailyNotesStore>(executor, folder / "daily-notes",
                                                             Calendar(Calendar::monday, TimeZone::fixed(0)), writer);
                },
            .notesEditor =
                [=, this]() -> std::shared_ptr<NotesDayEditor> {
                    note("notesEditor");
                    // The application's editor is preferred when a test has set it before make().
                    if (realEditor) return realEditor;
                    return editor;
                },
            .settings = [=, this] { note("settings"); return std::make_shared<SettingsStore>(defaults); },
            .permissions =
                [=, this] {
                    note("permissions");
                    return std::make_shared<PermissionService>(executor, std::make_shared<NoPermissions>());
                },
            .audioDevices =
                [=, this] {
                    note("audioDevices");
                    return AudioDeviceRouter::create(defaults, hardware, executor, false);
                },
            .soundLibrary =
                [=, this] {
                    note("soundLibrary");
                    return SoundPackLibrary::create(folder / "SoundPacks",
                                                    {.main = executor, .workers = pool, .defaults = defaults});
                },
            .updates = [=, this] { note("updates"); return std::make_shared<UpdateController>(UpdateHostBundle::main(), executor); },
            .loginItem = [=, this] { note("loginItem"); return std::make_shared<LoginItemController>(loginService); },
            .wordUsage =
                [=, this](const std::vector<TranscriptEntry>& backfill) {
                    note("wordUsage");
                    return std::make_shared<WordUsageStore>(folder / "word-usage.json", folder / "token-usage.json", backfill);
                },
            .soundPlayer =
                [=, this](AudioDeviceRouter& devices, SoundPackLibrary& library) {
                    note("soundPlayer");
                    // Kept in the fixture so tests can check isDucked.
                    player = BackgroundSoundPlayer::create(devices, library, defaults,
                                                           {.main = executor, .engineQueue = engineQueue});
                    return player;
                },
            .coordinator = [=, this](const AppDelegate::CoordinatorServices&) { note("coordinator"); return dictation; },
            // Mirrors a real coordinator (over fakes); its place in the order is what counts here.
            .readiness =
                [=, this](DictationControl&) {
                    note("readiness");
                    return std::make_shared<DictationReadinessModel>(*realCoordinator.coordinator);
                },
        };
    }

    // make() only constructs. launch() also runs the launch callback and drains the executor, so
    // tasks queued during launch have finished.
    AppDelegate& make() {
        delegate = AppDelegate::create(builders(), ui, systemEvents, executor);
        return *delegate;
    }
    AppDelegate& launch() {
        make().applicationDidFinishLaunching();
        executor.runUntilIdle();
        return *delegate;
    }
    // Valid only after make().
    SettingsStore& settings() { return *delegate->settings(); }

    // Members are destroyed in reverse order, so the delegate, declared last, goes first while the
    // fakes and the executor it refers to still exist. The folder goes last.
    testsupport::TemporaryFolder folder;
    ManualExecutor executor;
    platform::runtime::ThreadPool pool{1};
    Log log;
    Log built;
    std::shared_ptr<UserDefaults> defaults;
    std::shared_ptr<FakeAudioHardware> hardware = std::make_shared<FakeAudioHardware>();
    std::shared_ptr<FakeLoginItemService> loginService = std::make_shared<FakeLoginItemService>();
    // The editor and the dictation fake write into the same `log` as the UI fake, so their steps
    // interleave in one sequence.
    std::shared_ptr<FakeNotesDayEditor> editor = std::make_shared<FakeNotesDayEditor>(log);
    // The application's own editor, when a test sets it before the delegate is made.
    std::shared_ptr<NotesDayDraftEditor> realEditor;
    std::shared_ptr<FakeDictationControl> dictation = std::make_shared<FakeDictationControl>(log);
    std::shared_ptr<ManualExecutor> engineQueue = std::make_shared<ManualExecutor>();
    std::shared_ptr<BackgroundSoundPlayer> player;  // made by its builder
    CoordinatorHarness realCoordinator;
    FakeShellUi ui{log};
    FakeSystemEvents systemEvents;
    std::shared_ptr<AppDelegate> delegate;
};

// ---- Construction and launch ----

TEST_F(AppDelegateTest, ConstructionBuildsTheServicesInOrderAndLeavesTheRestForFirstUse) {
    // Only the nine services listed are built eagerly. The word ledger, coordinator, readiness
    // model and player wait for first use, and no UI is touched yet.
    make();
    EXPECT_EQ(built, (Log{"history", "notes", "notesEditor", "settings", "permissions", "audioDevices", "soundLibrary",
                          "updates", "loginItem"}));
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(delegate->mainWindowSelection().section(), MainWindowSection::dashboard);
    EXPECT_EQ(delegate->sidebarVisibility().columnVisibility(), ColumnVisibility::all);
    EXPECT_FALSE(delegate->statusPanelContentSize().height());
}

TEST_F(AppDelegateTest, LaunchRunsItsStepsInOrder) {
    launch();
    EXPECT_EQ(log, (Log{"appearance system", "application icon", "main menu", "status item made",
                        "status item: Vellora: Preparing Parakeet", "status panel made", "pill overlay", "notch overlay",
                        "status item: Vellora: Preparing Parakeet", "global escape monitor", "local escape monitor",
                        "dictation start", "panel ordered out", "panel dismissal removed", "main window made",
                        "main window to front"}));
    EXPECT_TRUE(systemEvents.isObserved());
    // The status panel's creation brings the coordinator (after the ledger) and the player.
    EXPECT_EQ(after(built, "wordUsage"), (Log{"wordUsage", "coordinator", "readiness", "soundPlayer"}));
    EXPECT_EQ(ui.menu, MainMenu::standard());
}

TEST_F(AppDelegateTest, WithTheMenuBarIconHiddenTheServicesComeLaterAndNoStatusItemExists) {
    make();
    // Changed between make() and launch, so the launch sees the icon turned off.
    settings().setShowsMenuBarIcon(false);
    log.clear();
    delegate->applicationDidFinishLaunching();
    EXPECT_FALSE(delegate->hasStatusItem());
    EXPECT_FALSE(contains(log, "status item made"));
    // The coordinator at the overlays, the player at the phase observer, the readiness model
    // with the main window.
    EXPECT_EQ(after(built, "wordUsage"), (Log{"wordUsage", "coordinator", "soundPlayer", "readiness"}));
    log.clear();
    // While recording, the player is ducked even though there is no status item to log an update.
    dictation->setPhase(DictationPhase::recording());
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(player->isDucked());
}

TEST_F(AppDelegateTest, WithoutATrayNoStatusItemIsMadeAndTheWindowStillOpens) {
    // Set before launch, so the delegate sees no tray from the start.
    ui.trayAvailable.set(false);
    launch();
    EXPECT_FALSE(delegate->hasStatusItem());
    EXPECT_FALSE(contains(log, "status item made"));
    EXPECT_FALSE(contains(log, "status panel made"));
    EXPECT_TRUE(ui.mainWindow->visible);
}

// Closing the window must never leave the application with no window and no icon.
TEST_F(AppDelegateTest, WithoutATrayIconClosingTheWindowMinimisesItAndTheTaskbarKeepsIt) {
    struct Case {
        bool hasTray;
        bool showsTrayIcon;
        bool showsTaskbarIcon;
        bool closingMinimizes;
        bool inTaskbar;
    };
    // Closing minimises whenever no tray icon will be visible, whether because there is no tray or
    // because the icon is turned off. The window leaves the taskbar only when a tray icon shows
    // and the taskbar icon is turned off.
    const std::vector<Case> cases{
        {true, true, true, false, true},   {true, true, false, false, false}, {true, false, true, true, true},
        {false, true, true, true, true},   {false, true, false, true, true},
    };
    for (const Case& shown : cases) {
        SCOPED_TRACE(::testing::Message() << "tray " << shown.hasTray << ", tray icon " << shown.showsTrayIcon
                                          << ", taskbar icon " << shown.showsTaskbarIcon);
        ui.trayAvailable.set(shown.hasTray);
        // Reset for each case, because the previous case may have cleared it.
        ui.taskbar = true;
        make();
        settings().setShowsMenuBarIcon(shown.showsTrayIcon);
        settings().setShowsDockIcon(shown.showsTaskbarIcon);
        delegate->applicationDidFinishLaunching();
        EXPECT_EQ(ui.mainWindow->closingMinimizes, shown.closingMinimizes);
        EXPECT_EQ(ui.taskbar, shown.inTaskbar);
        // Each case gets a new delegate; the UI fake carries over.
        delegate.reset();
    }
}

// A tray appearing after launch only adds the status item and panel and applies the taskbar
// setting. A tray vanishing reverses this and leaves settings, page and dictation as they were.
TEST_F(AppDelegateTest, ATrayThatComesAndGoesBringsAndTakesTheStatusItemAndNothingElse) {
    ui.trayAvailable.set(false);
    make();
    settings().setShowsDockIcon(false);
    delegate->applicationDidFinishLaunching();
    delegate->mainWindowSelection().show(MainWindowSection::settings);
    dictation->setPhase(DictationPhase::recording());
    EXPECT_TRUE(ui.taskbar);
    EXPECT_TRUE(ui.mainWindow->closingMinimizes);

    log.clear();
    // The published value is delivered at once; the log is checked without running the executor.
    ui.trayAvailable.set(true);
    // The item's first label already reflects the recording phase, shown as "Listening".
    EXPECT_EQ(log, (Log{"status item made", "status item: Vellora: Listening", "status panel made", "taskbar hidden",
                        "main window to front"}));
    EXPECT_FALSE(ui.mainWindow->closingMinimizes);
    ui.clickStatusItem();
    ASSERT_TRUE(ui.statusPanel->visible);

    log.clear();
    ui.trayAvailable.set(false);
    EXPECT_EQ(log, (Log{"panel ordered out", "panel dismissal removed", "status item removed", "taskbar shown",
                        "main window to front"}));
    EXPECT_FALSE(delegate->hasStatusItem());
    EXPECT_TRUE(ui.mainWindow->closingMinimizes);
    // The settings, the page and the dictation are as they were.
    EXPECT_TRUE(settings().showsMenuBarIcon());
    EXPECT_FALSE(settings().showsDockIcon());
    EXPECT_EQ(delegate->mainWindowSelection().section(), MainWindowSection::settings);
    EXPECT_EQ(dictation->phase(), DictationPhase::recording());
    EXPECT_FALSE(contains(log, "dictation stop"));
}

// ---- Observers ----

TEST_F(AppDelegateTest, AHiddenDockIconTakesTheWindowOutOfTheTaskbarBeforeTheWindowOpens) {
    make();
    settings().setShowsDockIcon(false);
    delegate->applicationDidFinishLaunching();
    EXPECT_FALSE(ui.taskbar);
    // "taskbar hidden" must come before "main window made".
    EXPECT_LT(std::find(log.begin(), log.end(), "taskbar hidden"), std::find(log.begin(), log.end(), "main window made"));
}

TEST_F(AppDelegateTest, TurningTheDockIconOnBringsAVisibleWindowForwardAndOnlyChangesThePolicyOtherwise) {
    make();
    settings().setShowsDockIcon(false);
    delegate->applicationDidFinishLaunching();

    log.clear();
    settings().setShowsDockIcon(true);
    // With the window visible, showing the taskbar icon also brings the window forward.
    EXPECT_EQ(log, (Log{"taskbar shown", "main window to front"}));

    settings().setShowsDockIcon(false);
    ui.mainWindow->visible = false;  // closed
    log.clear();
    settings().setShowsDockIcon(true);
    // With the window closed, only the taskbar state changes.
    EXPECT_EQ(log, (Log{"taskbar shown"}));
}

TEST_F(AppDelegateTest, TheSameAppearancePaletteOrIconFlagTwiceIsDeliveredOnce) {
    launch();
    log.clear();
    settings().setAppAppearance(AppAppearance::dark);
    settings().setAppAppearance(AppAppearance::dark);
    settings().setWaveformPalette(WaveformPalette::mono);
    settings().setWaveformPalette(WaveformPalette::mono);
    settings().setShowsMenuBarIcon(false);
    settings().setShowsMenuBarIcon(false);
    // Each repeated value adds nothing. The palette change logs only "application icon", and
    // hiding the icon closes the panel before the item is removed.
    EXPECT_EQ(log, (Log{"appearance dark", "application icon", "panel ordered out", "panel dismissal removed",
                        "status item removed"}));
    EXPECT_EQ(ui.icons.back(), AppIconRecipe::forPalette(WaveformPalette::mono));
    EXPECT_FALSE(delegate->hasStatusItem());

    settings().setShowsMenuBarIcon(true);
    EXPECT_TRUE(delegate->hasStatusItem());
}

TEST_F(AppDelegateTest, ThePhaseDrivesTheStatusItemAndDucksSoundOnlyWhileRecording) {
    launch();
    // Each phase sets the item's presentation, and only recording ducks the player.
    const std::vector<std::pair<DictationPhase, bool>> phases{
        {DictationPhase::ready(), false},        {DictationPhase::recording(), true},
        {DictationPhase::transcribing(), false}, {DictationPhase::error("Microphone could not start."), false},
    };
    for (const auto& [phase, ducked] : phases) {
        dictation->setPhase(phase);
        EXPECT_EQ(ui.statusItem->shown.back(), StatusItemPresentation::forPhase(phase));
        EXPECT_EQ(player->isDucked(), ducked) << StatusItemPresentation::forPhase(phase).label;
    }
    // An error phase puts its message into the label.
    EXPECT_EQ(ui.statusItem->shown.back().label, "Vellora: Microphone could not start.");
}

// ---- Status item, panel, window and menu ----

TEST_F(AppDelegateTest, TheStatusItemTogglesThePanelAfterRefreshingPermissions) {
    launch();
    log.clear();
    ui.clickStatusItem();
    ui.clickStatusItem();
    // Each click refreshes permissions first. The first click shows the panel and the second
    // closes it.
    EXPECT_EQ(log, (Log{"dictation refresh", "panel shown", "dictation refresh", "panel ordered out",
                        "panel dismissal removed"}));
}

TEST_F(AppDelegateTest, OpeningTheMainWindowClosesTheVisiblePanelFirst) {
    launch();
    ui.clickStatusItem();
    log.clear();
    ui.statusPanel->content.openSounds();
    // The panel closes before the window comes forward, and the window built at launch is reused.
    EXPECT_EQ(log, (Log{"panel ordered out", "panel dismissal removed", "main window to front"}));
    EXPECT_EQ(delegate->mainWindowSelection().section(), MainWindowSection::sounds);
    EXPECT_FALSE(contains(log, "main window made"));  // built once, at launch
}

TEST_F(AppDelegateTest, SettingsSelectsTheSettingsSectionAndShowsTheClosedWindow) {
    launch();
    ui.mainWindow->visible = false;
    // The menu action opens the settings section even when the window was closed.
    ui.perform(MenuAction::openSettings);
    EXPECT_EQ(delegate->mainWindowSelection().section(), MainWindowSection::settings);
    EXPECT_TRUE(ui.mainWindow->visible);

    ui.mainWindow->visible = false;
    // Reopening, as when the app is activated again, also shows a closed window.
    EXPECT_TRUE(delegate->applicationShouldHandleReopen());
    EXPECT_TRUE(ui.mainWindow->visible);
}

TEST_F(AppDelegateTest, CheckForUpdatesIsAlwaysDisabledAndDoesNothing) {
    launch();
    EXPECT_EQ(delegate->updates()->availability(),
              UpdateAvailability::unavailable(UpdateUnavailableReason::notConfigured));
    for (const auto& menu : ui.menu.menus) {
        for (const auto& item : menu.items) {
            if (!item.isSeparator()) {
                // validate is false for checkForUpdates and true for every other item; performing
                // it leaves the availability as it was.
                EXPECT_EQ(ui.validate(item.action), item.action != MenuAction::checkForUpdates) << item.title;
            }
        }
    }
    ui.perform(MenuAction::checkForUpdates);
    EXPECT_EQ(delegate->updates()->availability(),
              UpdateAvailability::unavailable(UpdateUnavailableReason::notConfigured));
}

TEST_F(AppDelegateTest, TheSidebarButtonFollowsTheModelAndAnimatesUnlessMotionIsReduced) {
    launch();
    EXPECT_EQ(ui.mainWindow->sidebarSymbol, "sidebar.leading");
    EXPECT_EQ(ui.mainWindow->sidebarLabel, "Hide Sidebar");
    log.clear();
    ui.mainWindow->content.toggleSidebar();
    // The first toggle hides the sidebar with an animation.
    EXPECT_EQ(log, Log{"animated"});
    EXPECT_EQ(ui.mainWindow->sidebarLabel, "Show Sidebar");

    ui.reduceMotion = true;
    log.clear();
    ui.mainWindow->content.toggleSidebar();
    // With reduced motion the toggle does not animate, and this second toggle brings back all
    // columns.
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(delegate->sidebarVisibility().columnVisibility(), ColumnVisibility::all);

    // The window's own split view writes the model too.
    delegate->sidebarVisibility().setColumnVisibility(ColumnVisibility::detailOnly);
    // Labels follow the model whoever writes it: detailOnly reads "Show Sidebar" and doubleColumn
    // reads "Hide Sidebar".
    EXPECT_EQ(ui.mainWindow->sidebarLabel, "Show Sidebar");
    delegate->sidebarVisibility().setColumnVisibility(ColumnVisibility::doubleColumn);
    EXPECT_EQ(ui.mainWindow->sidebarLabel, "Hide Sidebar");
}

// ---- Activation, Escape and input recovery ----

TEST_F(AppDelegateTest, BecomingActiveRefreshesPermissionsAndTheLoginItem) {
    launch();
    // The fake service throws on registration, so this fails and leaves a message.
    delegate->loginItem()->setEnabled(true);  // refused: a failure message stays
    ASSERT_TRUE(delegate->loginItem()->failureMessage());

    log.clear();
    delegate->applicationDidBecomeActive();
    EXPECT_EQ(log, Log{"dictation refresh"});
    // Activation refreshes the login item, but the state has not changed, so the message stays.
    EXPECT_TRUE(delegate->loginItem()->failureMessage());  // unchanged state keeps it

    loginService->current = LoginItemState::enabled;
    // The service now reports a different state, which clears the message.
    delegate->applicationDidBecomeActive();
    EXPECT_EQ(delegate->loginItem()->state(), LoginItemState::enabled);
    EXPECT_FALSE(delegate->loginItem()->failureMessage());
}

TEST_F(AppDelegateTest, BothEscapeMonitorsAskTheCoordinatorAndOnlyTheLocalOneSwallows) {
    launch();
    log.clear();
    // The local monitor swallows Escape only when the coordinator says it consumes it.
    EXPECT_FALSE(ui.localEscape());
    dictation->consumesEscape = true;
    EXPECT_TRUE(ui.localEscape());
    ui.globalEscape();
    // One cancel for each of the three monitor calls, whatever the answer.
    EXPECT_EQ(log, (Log{"keyboard cancel", "keyboard cancel", "keyboard cancel"}));
}

TEST_F(AppDelegateTest, SleepLockAndSessionSwitchesPauseAndResumeKeyboardInput) {
    launch();
    const std::vector<std::pair<Event, std::string>> cases{
        {Event::willSleep, "input pause"},          {Event::didWake, "input resume"},
        {Event::screenLocked, "input pause"},       {Event::screenUnlocked, "input resume"},
        {Event::sessionResignedActive, "input pause"}, {Event::sessionBecameActive, "input resume"},
    };
    for (const auto& [event, expected] : cases) {
        log.clear();
        // Sleep, lock and session switches each map to a pause or a resume of keyboard input.
        systemEvents.send(event);
        EXPECT_EQ(log, Log{expected});
    }
}

// ---- Quitting ----

TEST_F(AppDelegateTest, QuittingWithNothingUnsavedTerminatesAtOnceInTheStatedOrder) {
    launch();
    ui.clickStatusItem();
    log.clear();
    ui.perform(MenuAction::terminate);
    // With nothing unsaved, quitting stops dictation, closes the panel, removes both monitors and
    // leaves the event loop, in that order.
    EXPECT_EQ(log, (Log{"dictation stop", "panel ordered out", "panel dismissal removed", "global escape monitor removed",
                        "local escape monitor removed", "event loop exited"}));
    EXPECT_FALSE(systemEvents.isObserved());
    // A second terminate leaves the exit count at 1.
    ui.perform(MenuAction::terminate);
    EXPECT_EQ(ui.exits, 1);
}

// Stands for a model preparation whose engine work is still out when the quit comes.
platform::runtime::Task<> preparationUntil(std::shared_ptr<bool> released) {
    while (!*released) co_await platform::runtime::sleepFor(0.1);
}

TEST_F(AppDelegateTest, QuittingLeavesTheEventLoopOnceAStoppedPreparationHasEnded) {
    launch();
    const auto released = std::make_shared<bool>(false);
    dictation->preparation = spawn(executor, preparationUntil(released));
    ui.perform(MenuAction::terminate);
    // The preparation is still running at 0.5 s: dictation has stopped, but the loop has not been
    // left.
    executor.advance(0.5);
    EXPECT_TRUE(contains(log, "dictation stop"));
    EXPECT_EQ(ui.exits, 0);
    *released = true;
    // The next 0.1 s poll sees the release, the preparation ends and the exit follows.
    executor.advance(0.1);
    EXPECT_EQ(ui.exits, 1);
}

TEST_F(AppDelegateTest, QuittingWaitsAtMostASecondForAStoppedPreparation) {
    launch();
    dictation->preparation = spawn(executor, preparationUntil(std::make_shared<bool>(false)));
    ui.perform(MenuAction::terminate);
    // Waiting stops at exactly one second: nothing at 0.999 s, an exit at 1.0 s.
    executor.advance(0.999);
    EXPECT_EQ(ui.exits, 0);
    executor.advance(0.001);
    EXPECT_EQ(ui.exits, 1);
}

// A named setup for the fakes, the expected flush and settle steps, and whether the application
// exits.
struct DeferralCase {
    const char* name;
    std::function<void(FakeNotesDayEditor&, FakeDictationControl&)> arrange;
    Log expected;  // from the first flush or settle on
    bool quits;
};

TEST_F(AppDelegateTest, TheDeferralFlushesTheEditorSettlesTheDailyNoteAndThenAnswers) {
    const NotesSessionToken session{1};
    // Opening a day with a session token lets the delegate flush the editor and check that the
    // session is still the same.
    const auto openDay = [session](FakeNotesDayEditor& e, FakeDictationControl&) {
        e.day = "2026-12-12";
        e.session = session;
    };
    const std::vector<DeferralCase> cases{
        {"a day without a session settles only",
         [](FakeNotesDayEditor& e, FakeDictationControl&) { e.day = "2026-12-12"; },
         {"settle", "dictation stop"}, true},
        {"unsaved edits are written",
         openDay, {"flush", "editor ended", "settle", "dictation stop"}, true},
        {"an edit during the flush is written by a second flush",
         [&](FakeNotesDayEditor& e, FakeDictationControl& d) {
             openDay(e, d);
             e.duringFlush.push_back([](FakeNotesDayEditor& editor) { ++editor.edits; });
         },
         {"flush", "flush", "editor ended", "settle", "dictation stop"}, true},
        {"a session that ends during the flush settles",
         [&](FakeNotesDayEditor& e, FakeDictationControl& d) {
             openDay(e, d);
             e.duringFlush.push_back([](FakeNotesDayEditor& editor) { editor.session.reset(); });
         },
         {"flush", "settle", "dictation stop"}, true},
        {"a write error keeps the application running",
         [&](FakeNotesDayEditor& e, FakeDictationControl& d) {
             openDay(e, d);
             e.flushWrites = false;
         },
         {"flush"}, false},
        {"another day opened meanwhile keeps it running",
         [&](FakeNotesDayEditor& e, FakeDictationControl& d) {
             openDay(e, d);
             e.duringFlush.push_back([](FakeNotesDayEditor& editor) { editor.session = NotesSessionToken{2}; });
         },
         {"flush"}, false},
        {"a daily-note dictation is awaited",
         [](FakeNotesDayEditor&, FakeDictationControl& d) { d.pendingDailyNote = true; },
         {"settle", "dictation stop"}, true},
        {"a daily note that cannot be saved keeps it running",
         [](FakeNotesDayEditor&, FakeDictationControl& d) {
             d.pendingDailyNote = true;
             d.settles = false;
         },
         {"settle"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        // Replaced before launch; the builders read these fields when they are called, so the new
        // delegate gets the new fakes.
        editor = std::make_shared<FakeNotesDayEditor>(log);
        dictation = std::make_shared<FakeDictationControl>(log);
        ui.exits = 0;
        delegate.reset();
        launch();
        c.arrange(*editor, *dictation);
        log.clear();

        // A deferral answers later; one second of executor time lets it finish.
        EXPECT_EQ(delegate->applicationShouldTerminate(), AppDelegate::TerminateReply::later);
        executor.advance(1);
        Log tail = log;
        // Keeps only the deferral's markers, so other UI entries do not affect the comparison.
        std::erase_if(tail, [](const std::string& entry) {
            return entry != "flush" && entry != "editor ended" && entry != "settle" && entry != "dictation stop";
        });
        EXPECT_EQ(tail, c.expected);
        EXPECT_EQ(ui.exits, c.quits ? 1 : 0);
    }
}

// A cancelled quit leaves nothing behind: the next request settles again and then exits.
TEST_F(AppDelegateTest, AfterACancelledQuitQuittingAgainRepeatsTheWholeProcedure) {
    launch();
    dictation->pendingDailyNote = true;
    dictation->settles = false;
    delegate->requestQuit(AppDelegate::QuitSource::user);
    executor.advance(1);
    EXPECT_EQ(ui.exits, 0);

    dictation->settles = true;
    log.clear();
    delegate->requestQuit(AppDelegate::QuitSource::user);
    executor.advance(1);
    EXPECT_TRUE(contains(log, "settle"));
    EXPECT_EQ(ui.exits, 1);
}

TEST_F(AppDelegateTest, AQuitRequestWhileTheAnswerIsPendingJoinsIt) {
    launch();
    dictation->pendingDailyNote = true;
    dictation->holdSettlement = true;
    delegate->requestQuit(AppDelegate::QuitSource::user);
    delegate->requestQuit(AppDelegate::QuitSource::user);
    // The second request joins the first, so there is only one settle, and a user quit does not
    // time out even after 60 s.
    executor.advance(60);
    EXPECT_EQ(std::count(log.begin(), log.end(), "settle"), 1);
    EXPECT_EQ(ui.exits, 0);  // no time-out for the user's quit

    dictation->holdSettlement = false;
    executor.advance(1);
    EXPECT_EQ(ui.exits, 1);
}

TEST_F(AppDelegateTest, ASystemQuitWaitsForTheDeferralAtMostFiveSeconds) {
    launch();
    dictation->pendingDailyNote = true;
    dictation->holdSettlement = true;
    delegate->requestQuit(AppDelegate::QuitSource::system);
    // A system quit gives up waiting at 5 s and still stops dictation.
    executor.advance(4.999);
    EXPECT_EQ(ui.exits, 0);
    executor.advance(0.001);
    EXPECT_EQ(ui.exits, 1);
    EXPECT_TRUE(contains(log, "dictation stop"));
}

TEST_F(AppDelegateTest, ASystemQuitBoundsAUserQuitAlreadyWaitingAndEndsWhateverTheAnswer) {
    launch();
    dictation->pendingDailyNote = true;
    dictation->holdSettlement = true;
    delegate->requestQuit(AppDelegate::QuitSource::user);
    executor.advance(10);
    delegate->requestQuit(AppDelegate::QuitSource::system);
    // The five-second bound runs from the system request, not from the earlier user request.
    executor.advance(4.9);
    EXPECT_EQ(ui.exits, 0);
    executor.advance(0.1);
    EXPECT_EQ(ui.exits, 1);

    // A system quit whose deferral answers "stay" still ends the application.
    delegate.reset();
    dictation = std::make_shared<FakeDictationControl>(log);
    ui.exits = 0;
    launch();
    dictation->pendingDailyNote = true;
    dictation->settles = false;
    delegate->requestQuit(AppDelegate::QuitSource::system);
    // A deferral that answers "stay" does not keep a system quit from exiting.
    executor.advance(0.5);
    EXPECT_EQ(ui.exits, 1);
}

// ---- Quitting with the notes editor ----

class AppDelegateNotesTest : public AppDelegateTest {
protected:
    // A day of one note in the delegate's store, open in the application's editor.
    DailyNoteDocument openDay() {
        // Set before launch, so the notesEditor builder returns this editor.
        realEditor = NotesDayDraftEditor::create(executor);
        launch();
        auto& store = *delegate->notes();
        // The append runs as a task on the executor, which is driven until the task has finished.
        const auto appended = platform::runtime::spawn(
            executor, store.append("Buy milk", Date::now(), platform::foundation::Uuid::random()));
        executor.runUntil([&] { return appended.isFinished(); });
        const DailyNoteDocument day = appended.result();
        realEditor->begin(day);
        return day;
    }
    // Reads the first entry's text as the store holds it.
    std::string storedText(const DailyNoteDocument& day) { return delegate->notes()->document(day.id)->entries[0].text; }
};

TEST_F(AppDelegateNotesTest, AMenuQuitWritesTheOpenDayEndsTheSessionAndQuits) {
    const auto day = openDay();
    realEditor->setText("Buy oat milk", day.entries[0], *delegate->notes());
    delegate->requestQuit(AppDelegate::QuitSource::user);
    // Runs until the store holds the new text. The extra second lets the session end and the exit
    // happen.
    executor.runUntil([&] { return storedText(day) == "Buy oat milk"; });
    executor.advance(1);
    EXPECT_EQ(realEditor->token(), std::nullopt);
    EXPECT_EQ(ui.exits, 1);
}

TEST_F(AppDelegateNotesTest, AnEmptiedNoteRefusesAMenuQuitAndKeepsTheDrafts) {
    const auto day = openDay();
    realEditor->setText("", day.entries[0], *delegate->notes());
    delegate->requestQuit(AppDelegate::QuitSource::user);
    // An emptied entry makes the flush fail. The quit is refused, the session and draft stay, and
    // the stored text is unchanged.
    executor.advance(1);
    EXPECT_EQ(ui.exits, 0);
    EXPECT_TRUE(realEditor->token().has_value());
    EXPECT_EQ(realEditor->entryText(day.entries[0]), "");
    EXPECT_EQ(realEditor->status(), NotesSaveStatus::failed("A note cannot be left empty."));
    EXPECT_EQ(storedText(day), "Buy milk");
}

TEST_F(AppDelegateNotesTest, ASystemQuitEndsAlthoughTheNotesCannotBeSavedAndNamesTheDay) {
    const testsupport::CapturedLog captured("Notes");
    const auto day = openDay();
    realEditor->setText("", day.entries[0], *delegate->notes());
    delegate->requestQuit(AppDelegate::QuitSource::system);
    // Exits at the system bound anyway, and logs under "Notes" the id of the day that was not
    // saved.
    executor.advance(AppDelegate::systemQuitBound);
    EXPECT_EQ(ui.exits, 1);
    EXPECT_EQ(captured.messages(), std::vector<std::string>{"Quit before the notes of " + day.id + " were saved"});
}

}  // namespace
