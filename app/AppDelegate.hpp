#pragma once

#include "app/Domain.hpp"
#include "app/MainMenu.hpp"
#include "app/MainWindowSelectionModel.hpp"
#include "app/ShellUi.hpp"
#include "app/SidebarVisibilityModel.hpp"
#include "app/StatusPanelContentSize.hpp"
#include "platform/runtime/MainExecutor.hpp"
#include "platform/runtime/Subscription.hpp"
#include "platform/runtime/Task.hpp"
#include "platform/runtime/ThreadChecker.hpp"
#include "platform/system/SystemEvents.hpp"

#include <functional>
#include <memory>
#include <vector>

namespace quenly {

class AudioDeviceRouter;
class BackgroundSoundPlayer;
class DailyNotesStore;
class DictationControl;
class DictationReadinessModel;
class HistoryStore;
class LoginItemController;
class NotesDayEditor;
class PermissionService;
class SettingsStore;
class SoundPackLibrary;
class UpdateController;
class WordUsageStore;

// The application's spine: owns every long-lived service, builds them in a fixed order, wires
// them together at launch, and defers quitting until unsaved notes are safe. Windows, tray
// and menus go through ShellUi. Main thread only.
class AppDelegate : public std::enable_shared_from_this<AppDelegate> {
public:
    // What the dictation coordinator is built over.
    struct CoordinatorServices {
        std::shared_ptr<HistoryStore> history;
        std::shared_ptr<DailyNotesStore> notes;
        std::shared_ptr<WordUsageStore> wordUsage;
        std::shared_ptr<SettingsStore> settings;
        std::shared_ptr<PermissionService> permissions;
        std::shared_ptr<AudioDeviceRouter> audioDevices;
    };

    // The makers of the services: those of construction, called in this order by create(),
    // then those of the services made on first use.
    struct Builders {
        std::function<std::shared_ptr<HistoryStore>()> history;
        std::function<std::shared_ptr<DailyNotesStore>()> notes;
        std::function<std::shared_ptr<NotesDayEditor>()> notesEditor;
        std::function<std::shared_ptr<SettingsStore>()> settings;
        std::function<std::shared_ptr<PermissionService>()> permissions;
        std::function<std::shared_ptr<AudioDeviceRouter>()> audioDevices;
        std::function<std::shared_ptr<SoundPackLibrary>()> soundLibrary;
        std::function<std::shared_ptr<UpdateController>()> updates;
        std::function<std::shared_ptr<LoginItemController>()> loginItem;
        // Given the history's entries at that moment, to back-fill the ledger.
        std::function<std::shared_ptr<WordUsageStore>(const std::vector<TranscriptEntry>&)> wordUsage;
        std::function<std::shared_ptr<BackgroundSoundPlayer>(AudioDeviceRouter&, SoundPackLibrary&)> soundPlayer;
        std::function<std::shared_ptr<DictationControl>(const CoordinatorServices&)> coordinator;
        std::function<std::shared_ptr<DictationReadinessModel>(DictationControl&)> readiness;
    };

    enum class TerminateReply { now, later, cancel };
    // Who asks to quit: the user waits for unsaved notes as long as it takes; the system (a
    // termination signal, the session manager) waits at most `systemQuitBound` seconds.
    enum class QuitSource { user, system };
    static constexpr double systemQuitBound = 5;
    // How long quitting waits for a stopped model preparation to let go of the speech engine.
    static constexpr double preparationReleaseBound = 1;

    // The ui, the system events and the executor outlive the delegate.
    static std::shared_ptr<AppDelegate> create(Builders builders, ShellUi& ui, platform::system::SystemEvents& systemEvents,
                                               platform::runtime::MainExecutor& executor);
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    void applicationDidFinishLaunching();
    void applicationDidBecomeActive();
    // Shows the main window, whatever else is visible.
    bool applicationShouldHandleReopen();

    // A quit request: the delegate answers it itself and, once allowed, terminates. A request
    // while an answer is pending joins it; a system request bounds it.
    void requestQuit(QuitSource source);
    TerminateReply applicationShouldTerminate();
    // The answer to a `later` reply: true quits, false keeps the application running (unless
    // the system asked to quit).
    void replyToApplicationShouldTerminate(bool shouldTerminate);
    void applicationWillTerminate();

    // Actions of the menus, the status item and the title-bar button.
    void openMainWindow();
    void openSettings();
    void checkForUpdates();
    void toggleStatusPanel();
    void toggleMainWindowSidebar();
    bool validateMenuItem(MenuAction action) const;
    void performMenuAction(MenuAction action);

    // The services, for the composition and the tests. The last four are made on first use.
    const std::shared_ptr<HistoryStore>& history() const { return history_; }
    const std::shared_ptr<DailyNotesStore>& notes() const { return notes_; }
    const std::shared_ptr<NotesDayEditor>& notesEditor() const { return notesEditor_; }
    const std::shared_ptr<SettingsStore>& settings() const { return settings_; }
    const std::shared_ptr<AudioDeviceRouter>& audioDevices() const { return audioDevices_; }
    const std::shared_ptr<UpdateController>& updates() const { return updates_; }
    const std::shared_ptr<LoginItemController>& loginItem() const { return loginItem_; }
    SidebarVisibilityModel& sidebarVisibility() { return sidebarVisibility_; }
    MainWindowSelectionModel& mainWindowSelection() { return mainWindowSelection_; }
    StatusPanelContentSize& statusPanelContentSize() { return statusPanelContentSize_; }
    const std::shared_ptr<WordUsageStore>& wordUsage();
    const std::shared_ptr<BackgroundSoundPlayer>& soundPlayer();
    const std::shared_ptr<DictationControl>& coordinator();
    const std::shared_ptr<DictationReadinessModel>& readiness();
    bool hasStatusItem() const { return statusItem_ != nullptr; }
    bool hasMainWindow() const { return mainWindow_ != nullptr; }

private:
    AppDelegate(Builders builders, ShellUi& ui, platform::system::SystemEvents& systemEvents,
                platform::runtime::MainExecutor& executor);

    void observeDockIcon();
    void observeAppearance();
    void observeApplicationIcon();
    void observeMenuBarIcon();
    void observeTray();
    void syncStatusItem(bool showsMenuBarIcon, bool hasTray);
    void observePhase();
    void applyDockIcon(bool showsDockIcon);
    void installMainMenu();
    void createStatusItemAndPanel();
    void removeStatusItemAndPanel();
    void updateStatusItem(const DictationPhase& phase);
    void hideStatusPanel();
    void installSidebarTitlebarButton();
    void updateSidebarButton(bool isSidebarVisible);
    void installEscapeMonitor();
    void removeEscapeMonitor();
    void installInputRecoveryObservers();
    void inputSessionChanged(platform::system::SystemEvents::Event event);
    void boundQuit();
    void terminate();
    static platform::runtime::Task<> deferTermination(std::weak_ptr<AppDelegate> weakSelf,
                                                      std::shared_ptr<NotesDayEditor> editor,
                                                      std::shared_ptr<DailyNotesStore> notes,
                                                      std::shared_ptr<DictationControl> dictation);
    static platform::runtime::Task<> exitAfterPreparation(std::weak_ptr<AppDelegate> weakSelf,
                                                          platform::runtime::TaskHandle<> preparation);

    // Hands out an action that runs on the delegate while it exists.
    std::function<void()> weakAction(void (AppDelegate::*action)());

    Builders builders_;
    ShellUi& ui_;
    platform::system::SystemEvents& systemEvents_;
    platform::runtime::MainExecutor& executor_;
    platform::runtime::ThreadChecker thread_;

    std::shared_ptr<HistoryStore> history_;
    std::shared_ptr<DailyNotesStore> notes_;
    std::shared_ptr<NotesDayEditor> notesEditor_;
    std::shared_ptr<WordUsageStore> wordUsage_;
    std::shared_ptr<SettingsStore> settings_;
    std::shared_ptr<PermissionService> permissions_;
    std::shared_ptr<AudioDeviceRouter> audioDevices_;
    std::shared_ptr<SoundPackLibrary> soundLibrary_;
    std::shared_ptr<BackgroundSoundPlayer> soundPlayer_;
    std::shared_ptr<DictationControl> coordinator_;
    std::shared_ptr<DictationReadinessModel> readiness_;
    std::shared_ptr<UpdateController> updates_;
    std::shared_ptr<LoginItemController> loginItem_;
    SidebarVisibilityModel sidebarVisibility_{ColumnVisibility::all};
    MainWindowSelectionModel mainWindowSelection_;
    std::unique_ptr<StatusItem> statusItem_;
    std::unique_ptr<StatusPanel> statusPanel_;
    StatusPanelContentSize statusPanelContentSize_;
    std::unique_ptr<MainWindow> mainWindow_;
    std::unique_ptr<OverlayController> overlayController_;
    std::unique_ptr<OverlayController> notchOverlayController_;
    platform::runtime::Subscription phaseObservation_;
    platform::runtime::Subscription sidebarObservation_;
    platform::runtime::Subscription appearanceObservation_;
    platform::runtime::Subscription applicationIconObservation_;
    platform::runtime::Subscription menuBarIconObservation_;
    platform::runtime::Subscription trayObservation_;
    platform::runtime::Subscription dockIconObservation_;
    platform::runtime::Subscription escapeGlobalMonitor_;
    platform::runtime::Subscription escapeLocalMonitor_;
    platform::runtime::Subscription inputRecoveryObservation_;

    bool awaitingTerminationReply_ = false;
    bool quitIsBounded_ = false;
    bool terminated_ = false;
};

}  // namespace quenly
