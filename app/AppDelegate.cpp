/*
 * Composes the application from injected builders and runs its lifecycle on the main thread. Nine
 * services are built in the constructor; the word-usage ledger, sound player, dictation
 * coordinator and readiness model are built on the first call of their getters, each pulling in
 * those it needs. applicationDidFinishLaunching wires the settings, tray and phase subscriptions,
 * the menus, overlays and input monitors, then starts the coordinator and opens the main window.
 * Each callback holds only a weak pointer, so it does nothing once the delegate is gone. Quitting
 * goes through requestQuit, which can defer to a coroutine that closes the notes session and
 * settles pending commits, with a timer bounding system requests, before terminate leaves the
 * event loop.
 */
#include "app/AppDelegate.hpp"

#include "app/AppIconRecipe.hpp"
#include "app/AudioDeviceRouter.hpp"
#include "app/BackgroundSoundPlayer.hpp"
#include "app/DailyNotesStore.hpp"
#include "app/DictationControl.hpp"
#include "app/HistoryStore.hpp"
#include "app/LoginItemController.hpp"
#include "app/NotesDayEditor.hpp"
#include "app/SettingsStore.hpp"
#include "app/SoundPackLibrary.hpp"
#include "app/StatusItemPresentation.hpp"
#include "app/UpdateController.hpp"
#include "app/WordUsageStore.hpp"
#include "platform/log/SystemLog.hpp"

namespace quenly {

using platform::runtime::SubscribeOptions;
using platform::runtime::Task;
using platform::runtime::TaskHandle;
using platform::system::SystemEvents;

namespace {

// Delivers the current value at once, then only changes, skipping repeats.
constexpr SubscribeOptions currentAndChanges{.sendCurrentValue = true, .removeDuplicates = true};

}  // namespace

// Uses new because the constructor is private. Ownership by a shared_ptr is what makes
// weak_from_this usable, so the constructor registers no callbacks: there it would return an empty
// pointer.
std::shared_ptr<AppDelegate> AppDelegate::create(Builders builders, ShellUi& ui, SystemEvents& systemEvents,
                                                 platform::runtime::MainExecutor& executor) {
    return std::shared_ptr<AppDelegate>(new AppDelegate(std::move(builders), ui, systemEvents, executor));
}

AppDelegate::AppDelegate(Builders builders, ShellUi& ui, SystemEvents& systemEvents,
                         platform::runtime::MainExecutor& executor)
    : builders_(std::move(builders)), ui_(ui), systemEvents_(systemEvents), executor_(executor) {
    // Calls the builders in the field order of Builders; the four services made on first use are
    // not touched here.
    history_ = builders_.history();
    notes_ = builders_.notes();
    notesEditor_ = builders_.notesEditor();
    settings_ = builders_.settings();
    permissions_ = builders_.permissions();
    audioDevices_ = builders_.audioDevices();
    soundLibrary_ = builders_.soundLibrary();
    updates_ = builders_.updates();
    loginItem_ = builders_.loginItem();
}

// ---- Services made on first use ----

const std::shared_ptr<WordUsageStore>& AppDelegate::wordUsage() {
    // Built from the history's entries as they stand at the first call.
    if (!wordUsage_) wordUsage_ = builders_.wordUsage(history_->entries());
    return wordUsage_;
}

const std::shared_ptr<BackgroundSoundPlayer>& AppDelegate::soundPlayer() {
    if (!soundPlayer_) soundPlayer_ = builders_.soundPlayer(*audioDevices_, *soundLibrary_);
    return soundPlayer_;
}

const std::shared_ptr<DictationControl>& AppDelegate::coordinator() {
    // Calling wordUsage() here also builds the ledger if it does not exist yet.
    if (!coordinator_) {
        coordinator_ = builders_.coordinator(
            CoordinatorServices{history_, notes_, wordUsage(), settings_, permissions_, audioDevices_});
    }
    return coordinator_;
}

const std::shared_ptr<DictationReadinessModel>& AppDelegate::readiness() {
    // Builds the coordinator first if needed.
    if (!readiness_) readiness_ = builders_.readiness(*coordinator());
    return readiness_;
}

// ---- Launch and activation ----

void AppDelegate::applicationDidFinishLaunching() {
    // The order matters. observeDockIcon runs while there is no status item, so the taskbar entry
    // stays. observeMenuBarIcon can then create the item before observePhase exists, which
    // createStatusItemAndPanel covers by showing the phase itself. Overlays and monitors are in
    // place before the coordinator starts, and the window opens last.
    thread_.check();
    observeDockIcon();
    observeAppearance();
    observeApplicationIcon();
    installMainMenu();
    observeMenuBarIcon();
    observeTray();
    // Both overlays are built over the coordinator, which this call creates.
    overlayController_ = ui_.makeRecordingOverlay(*coordinator());
    notchOverlayController_ = ui_.makeNotchOverlay(*coordinator());
    observePhase();
    installEscapeMonitor();
    installInputRecoveryObservers();
    coordinator()->start();
    openMainWindow();
}

void AppDelegate::applicationDidBecomeActive() {
    // Each activation rechecks the permissions, the event tap and the login item.
    coordinator()->refreshPermissionsAndEventTap();
    loginItem_->refresh();
}

bool AppDelegate::applicationShouldHandleReopen() {
    openMainWindow();
    return true;
}

// Captures the member pointer and a weak pointer; calling the result locks the delegate and runs
// the action, or does nothing if the delegate is gone.
std::function<void()> AppDelegate::weakAction(void (AppDelegate::*action)()) {
    return [weak = weak_from_this(), action] {
        if (const auto self = weak.lock()) ((*self).*action)();
    };
}

// ---- Observers ----

void AppDelegate::observeDockIcon() {
    dockIconObservation_ = settings_->subscribeShowsDockIcon(
        [weak = weak_from_this()](const bool& shows) {
            if (const auto self = weak.lock()) self->applyDockIcon(shows);
        },
        currentAndChanges);
}

// Example: with the setting off, the taskbar entry still shows when there is no status item, but
// is hidden when there is one. A visible main window is brought forward again after the change,
// and without a status item, closing the window minimizes it.
void AppDelegate::applyDockIcon(bool showsDockIcon) {
    // Without an icon in the tray, the taskbar is the only way back to the window.
    const bool shows = showsDockIcon || !statusItem_;
    if (ui_.showsInTaskbar() != shows) {
        ui_.setShowsInTaskbar(shows);
        if (mainWindow_ && mainWindow_->isVisible()) mainWindow_->makeKeyAndOrderFront();
    }
    if (mainWindow_) mainWindow_->setClosingMinimizes(!statusItem_);
}

void AppDelegate::observeAppearance() {
    // Applied once here, then subscribed without the current value, so the first value is not
    // applied twice.
    ui_.setAppearance(settings_->appAppearance());
    appearanceObservation_ = settings_->subscribeAppAppearance(
        [weak = weak_from_this()](const AppAppearance& appearance) {
            if (const auto self = weak.lock()) self->ui_.setAppearance(appearance);
        },
        {.removeDuplicates = true});
}

void AppDelegate::observeApplicationIcon() {
    applicationIconObservation_ = settings_->subscribeWaveformPalette(
        [weak = weak_from_this()](const WaveformPalette& palette) {
            if (const auto self = weak.lock()) self->ui_.setApplicationIcon(AppIconRecipe::forPalette(palette));
        },
        currentAndChanges);
}

void AppDelegate::observeMenuBarIcon() {
    menuBarIconObservation_ = settings_->subscribeShowsMenuBarIcon(
        [weak = weak_from_this()](const bool& shows) {
            // Combines the setting with the tray's current availability. observeTray does the
            // reverse, so a change to either one reaches syncStatusItem.
            if (const auto self = weak.lock()) self->syncStatusItem(shows, self->ui_.trayAvailability().value());
        },
        currentAndChanges);
}

void AppDelegate::observeTray() {
    trayObservation_ = ui_.trayAvailability().subscribe(
        [weak = weak_from_this()](const bool& hasTray) {
            if (const auto self = weak.lock()) self->syncStatusItem(self->settings_->showsMenuBarIcon(), hasTray);
        },
        {.removeDuplicates = true});
}

// The status item lives while the setting asks for it and the desktop has a tray to hold it.
void AppDelegate::syncStatusItem(bool showsMenuBarIcon, bool hasTray) {
    // Example: with the setting on but no tray, an existing item is removed. The dock icon is
    // reapplied only when the item appears or goes, since applyDockIcon depends on it.
    const bool wanted = showsMenuBarIcon && hasTray;
    if (statusItem_ && !wanted) {
        removeStatusItemAndPanel();
    } else if (!statusItem_ && wanted) {
        createStatusItemAndPanel();
    } else {
        return;
    }
    applyDockIcon(settings_->showsDockIcon());
}

void AppDelegate::observePhase() {
    phaseObservation_ = coordinator()->subscribePhase(
        [weak = weak_from_this()](const DictationPhase& phase) {
            const auto self = weak.lock();
            if (!self) return;
            self->updateStatusItem(phase);
            // Background sound is ducked while recording. Because the current phase is sent at
            // once, this also builds the sound player at launch.
            self->soundPlayer()->setDucked(phase.kind() == DictationPhase::Kind::recording);
        },
        currentAndChanges);
}

// ---- Main menu ----

void AppDelegate::installMainMenu() {
    // One callback performs an action; the other validates it and returns false once the delegate
    // is gone.
    auto weak = weak_from_this();
    ui_.installMainMenu(
        MainMenu::standard(),
        [weak](MenuAction action) {
            if (const auto self = weak.lock()) self->performMenuAction(action);
        },
        [weak](MenuAction action) {
            const auto self = weak.lock();
            return self && self->validateMenuItem(action);
        });
}

bool AppDelegate::validateMenuItem(MenuAction action) const {
    // Check for Updates is enabled only while the update controller reports ready; every other
    // item is always enabled.
    if (action == MenuAction::checkForUpdates) return updates_->availability() == UpdateAvailability::ready();
    return true;
}

void AppDelegate::performMenuAction(MenuAction action) {
    switch (action) {
        case MenuAction::checkForUpdates:
            return checkForUpdates();
        case MenuAction::openSettings:
            return openSettings();
        case MenuAction::terminate:
            return requestQuit(QuitSource::user);
        default:
            return;
    }
}

void AppDelegate::checkForUpdates() { updates_->checkForUpdates(); }

void AppDelegate::openSettings() {
    mainWindowSelection_.show(MainWindowSection::settings);
    openMainWindow();
}

// ---- Status item and panel ----

void AppDelegate::createStatusItemAndPanel() {
    // makeStatusItem can return null; then nothing else is built, and the caller's applyDockIcon
    // still sees no item, so the taskbar entry stays.
    statusItem_ = ui_.makeStatusItem(weakAction(&AppDelegate::toggleStatusPanel));
    if (!statusItem_) return;
    // Shows the current phase now, since at launch the item can exist before observePhase is
    // installed.
    updateStatusItem(coordinator()->phase());
    auto weak = weak_from_this();
    // Gathering the content also builds readiness and the sound player if needed.
    const MenuBarContent content{
        .dictation = *coordinator(),
        .readiness = *readiness(),
        .history = *history_,
        .settings = *settings_,
        .soundPlayer = *soundPlayer(),
        .soundLibrary = *soundLibrary_,
        .contentSize = statusPanelContentSize_,
        .openSettings = weakAction(&AppDelegate::openSettings),
        .openSounds =
            [weak] {
                if (const auto self = weak.lock()) {
                    self->mainWindowSelection_.show(MainWindowSection::sounds);
                    self->openMainWindow();
                }
            },
        .quit =
            [weak] {
                if (const auto self = weak.lock()) self->requestQuit(QuitSource::user);
            },
    };
    statusPanel_ = ui_.makeStatusPanel(*statusItem_, content);
}

void AppDelegate::removeStatusItemAndPanel() {
    // The panel is hidden and loses its dismissal handling before it is released, and it is
    // released before the item it was made over.
    hideStatusPanel();
    statusPanel_.reset();
    statusItem_.reset();
}

void AppDelegate::hideStatusPanel() {
    if (!statusPanel_) return;
    statusPanel_->orderOut();
    statusPanel_->removeDismissalHandling();
}

void AppDelegate::updateStatusItem(const DictationPhase& phase) {
    if (statusItem_) statusItem_->show(StatusItemPresentation::forPhase(phase));
}

void AppDelegate::toggleStatusPanel() {
    // Each click rechecks permissions and the event tap, even when there is no panel.
    coordinator()->refreshPermissionsAndEventTap();
    if (!statusPanel_) return;
    if (statusPanel_->isVisible()) {
        hideStatusPanel();
    } else {
        statusPanel_->show();
    }
}

// ---- Main window and sidebar button ----

void AppDelegate::openMainWindow() {
    // The window is built once and afterwards only brought to the front; the status panel is
    // hidden first in either case.
    hideStatusPanel();
    if (!mainWindow_) {
        // Builds the coordinator and readiness before the content is gathered.
        readiness();
        mainWindow_ = ui_.makeMainWindow(MainWindowContent{
            .dictation = *coordinator(),
            .history = *history_,
            .wordUsage = *wordUsage(),
            .notes = *notes_,
            .notesEditor = *notesEditor_,
            .settings = *settings_,
            .sidebar = sidebarVisibility_,
            .updates = *updates_,
            .loginItem = *loginItem_,
            .readiness = *readiness(),
            .selection = mainWindowSelection_,
            .soundPlayer = *soundPlayer(),
            .soundLibrary = *soundLibrary_,
            .audioDevices = *audioDevices_,
            .toggleSidebar = weakAction(&AppDelegate::toggleMainWindowSidebar),
        });
        // Follows the same rule as applyDockIcon: without a status item, closing the window
        // minimizes it.
        mainWindow_->setClosingMinimizes(!statusItem_);
        installSidebarTitlebarButton();
    }
    mainWindow_->makeKeyAndOrderFront();
}

void AppDelegate::installSidebarTitlebarButton() {
    // Sets the button from the current state at once; the subscription then sends the current
    // value again. detailOnly is the only visibility counted as hidden.
    updateSidebarButton(sidebarVisibility_.isSidebarVisible());
    sidebarObservation_ = sidebarVisibility_.subscribeColumnVisibility(
        [weak = weak_from_this()](const ColumnVisibility& visibility) {
            if (const auto self = weak.lock()) self->updateSidebarButton(visibility != ColumnVisibility::detailOnly);
        },
        {.sendCurrentValue = true});
}

void AppDelegate::updateSidebarButton(bool isSidebarVisible) {
    if (mainWindow_) mainWindow_->setSidebarButton("sidebar.leading", isSidebarVisible ? "Hide Sidebar" : "Show Sidebar");
}

void AppDelegate::toggleMainWindowSidebar() {
    // With reduced motion the sidebar toggles at once; otherwise the toggle runs inside an
    // animation, through a weak pointer.
    if (ui_.reducesMotion()) {
        sidebarVisibility_.toggle();
        return;
    }
    ui_.animateSection([weak = weak_from_this()] {
        if (const auto self = weak.lock()) self->sidebarVisibility_.toggle();
    });
}

// ---- Escape monitors and input recovery ----

void AppDelegate::installEscapeMonitor() {
    auto weak = weak_from_this();
    // The global monitor ignores the result. The local one returns whether the coordinator took
    // the cancellation, and false once the delegate is gone.
    escapeGlobalMonitor_ = ui_.addGlobalEscapeMonitor([weak] {
        if (const auto self = weak.lock()) self->coordinator()->requestKeyboardCancellation();
    });
    escapeLocalMonitor_ = ui_.addLocalEscapeMonitor([weak] {
        const auto self = weak.lock();
        return self && self->coordinator()->requestKeyboardCancellation();
    });
}

void AppDelegate::removeEscapeMonitor() {
    escapeGlobalMonitor_.cancel();
    escapeLocalMonitor_.cancel();
}

void AppDelegate::installInputRecoveryObservers() {
    inputRecoveryObservation_ = systemEvents_.observe([weak = weak_from_this()](SystemEvents::Event event) {
        if (const auto self = weak.lock()) self->inputSessionChanged(event);
    });
}

void AppDelegate::inputSessionChanged(SystemEvents::Event event) {
    // Sleep, screen lock and losing the session pause input; wake, unlock and regaining the
    // session resume it.
    switch (event) {
        case SystemEvents::Event::willSleep:
        case SystemEvents::Event::screenLocked:
        case SystemEvents::Event::sessionResignedActive:
            return coordinator()->inputSessionWillPause();
        case SystemEvents::Event::didWake:
        case SystemEvents::Event::screenUnlocked:
        case SystemEvents::Event::sessionBecameActive:
            return coordinator()->inputSessionDidResume();
    }
}

// ---- Quitting ----

void AppDelegate::requestQuit(QuitSource source) {
    // Example: a user request with unsaved notes gets `later` and waits. A system request then
    // arms the bound and joins that same wait rather than starting another. Once terminated, every
    // request is ignored.
    thread_.check();
    if (terminated_) return;
    if (source == QuitSource::system) boundQuit();
    if (awaitingTerminationReply_) return;
    switch (applicationShouldTerminate()) {
        case TerminateReply::now:
            return terminate();
        case TerminateReply::later:
        case TerminateReply::cancel:
            return;
    }
}

AppDelegate::TerminateReply AppDelegate::applicationShouldTerminate() {
    // Quits at once only when no notes day is open and no daily-note commit is pending. Otherwise
    // it marks an answer as pending and spawns the deferral, which keeps the editor, notes and
    // coordinator alive but refers to the delegate only weakly.
    const bool hasPendingDailyNoteCommit = coordinator()->hasPendingDailyNoteCommit();
    if (!notesEditor_->dayID() && !hasPendingDailyNoteCommit) return TerminateReply::now;
    awaitingTerminationReply_ = true;
    spawn(executor_, deferTermination(weak_from_this(), notesEditor_, notes_, coordinator()));
    return TerminateReply::later;
}

Task<> AppDelegate::deferTermination(std::weak_ptr<AppDelegate> weakSelf, std::shared_ptr<NotesDayEditor> editor,
                                     std::shared_ptr<DailyNotesStore> notes, std::shared_ptr<DictationControl> dictation) {
    // Replies only if the delegate still exists.
    const auto answer = [&weakSelf](bool shouldTerminate) {
        if (const auto self = weakSelf.lock()) self->replyToApplicationShouldTerminate(shouldTerminate);
    };
    // If the notes session cannot be closed, the reply is false, which keeps the application
    // running unless the quit is bounded. Otherwise the reply is whether the pending commit
    // settled.
    if (!co_await NotesDayEditor::closeSession(editor, *notes)) {
        answer(false);
        co_return;
    }
    const bool settled = co_await dictation->settlePendingDailyNoteCommit();
    answer(settled);
}

void AppDelegate::replyToApplicationShouldTerminate(bool shouldTerminate) {
    // Ignored after termination, or when no answer is pending, as when the bound timer has already
    // ended the application.
    if (terminated_ || !awaitingTerminationReply_) return;
    awaitingTerminationReply_ = false;
    // A system request ends the application whatever the answer.
    if (shouldTerminate || quitIsBounded_) terminate();
}

void AppDelegate::boundQuit() {
    // Only the first system request arms the timer; after systemQuitBound seconds it terminates,
    // whatever the pending answer.
    if (std::exchange(quitIsBounded_, true)) return;
    executor_.postAfter(systemQuitBound, weakAction(&AppDelegate::terminate));
}

void AppDelegate::terminate() {
    // Runs once, whichever of the immediate reply, the deferred reply or the bound timer gets here
    // first.
    if (std::exchange(terminated_, true)) return;
    // Only a bounded quit ends with a session still open; its unsaved drafts are lost.
    if (notesEditor_->token()) {
        platform::log::SystemLog::emit("org.quenly.app", "Notes", platform::log::LogType::error,
                                       "Quit before the notes of " + notesEditor_->dayID().value_or("an unknown day") +
                                           " were saved");
    }
    // Services stop before the event loop is left.
    applicationWillTerminate();
    // If a model preparation is still running, the exit waits for it in a coroutine, for at most
    // preparationReleaseBound seconds.
    if (const auto preparation = coordinator()->runningPreparation()) {
        spawn(executor_, exitAfterPreparation(weak_from_this(), *preparation));
        return;
    }
    ui_.exitEventLoop();
}

// A preparation resumes only on the event loop once the engine's worker returns: leaving the loop
// before then would strand it, with everything it holds, when the process ends.
Task<> AppDelegate::exitAfterPreparation(std::weak_ptr<AppDelegate> weakSelf, TaskHandle<> preparation) {
    try {
        // Any exception from the bounded wait is swallowed, so the loop is left either way while
        // the delegate exists.
        auto ending = withDeadline(preparationReleaseBound, preparation);
        (void)co_await std::move(ending);
    } catch (...) {
    }
    if (const auto self = weakSelf.lock()) self->ui_.exitEventLoop();
}

void AppDelegate::applicationWillTerminate() {
    // The coordinator stops first; then the panel is hidden and the escape and system-event
    // observers are cancelled, so no more input reaches the stopped coordinator.
    coordinator()->stop();
    hideStatusPanel();
    removeEscapeMonitor();
    inputRecoveryObservation_.cancel();
}

}  // namespace quenly
