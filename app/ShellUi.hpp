#pragma once

#include "app/AppIconRecipe.hpp"
#include "app/Domain.hpp"
#include "app/MainMenu.hpp"
#include "app/StatusItemPresentation.hpp"
#include "platform/runtime/Published.hpp"
#include "platform/runtime/Subscription.hpp"

#include <functional>
#include <memory>
#include <string>

namespace quenly {

class AudioDeviceRouter;
class BackgroundSoundPlayer;
class DailyNotesStore;
class DictationControl;
class DictationReadinessModel;
class HistoryStore;
class LoginItemController;
class MainWindowSelectionModel;
class NotesDayEditor;
class SettingsStore;
class SidebarVisibilityModel;
class SoundPackLibrary;
class StatusPanelContentSize;
class UpdateController;
class WordUsageStore;

// The icon in the desktop's tray.
class StatusItem {
public:
    virtual ~StatusItem() = default;
    virtual void show(const StatusItemPresentation& presentation) = 0;
};

// The panel that drops from the status item.
class StatusPanel {
public:
    virtual ~StatusPanel() = default;
    virtual bool isVisible() const = 0;
    // Placed beside the status item, dismissal handling installed, made the active window.
    virtual void show() = 0;
    virtual void orderOut() = 0;
    virtual void removeDismissalHandling() = 0;
};

// The main window, built once and kept; closing it hides it, or minimises it while there is
// no tray icon to bring it back from.
class MainWindow {
public:
    virtual ~MainWindow() = default;
    virtual bool isVisible() const = 0;
    // True: closing minimises the window, and a window closed to the tray comes back
    // minimised. False: closing hides it.
    virtual void setClosingMinimizes(bool minimizes) = 0;
    // Shown, raised and made the active window.
    virtual void makeKeyAndOrderFront() = 0;
    // The title-bar button that shows and hides the sidebar.
    virtual void setSidebarButton(const std::string& symbol, const std::string& label) = 0;
};

// A recording overlay; it shows itself while the overlay style selects it.
class OverlayController {
public:
    virtual ~OverlayController() = default;
};

// What the status panel's content is built from.
struct MenuBarContent {
    DictationControl& dictation;
    DictationReadinessModel& readiness;
    HistoryStore& history;
    SettingsStore& settings;
    BackgroundSoundPlayer& soundPlayer;
    SoundPackLibrary& soundLibrary;
    StatusPanelContentSize& contentSize;
    std::function<void()> openSettings;
    std::function<void()> openSounds;
    std::function<void()> quit;
};

// What the main window's content is built from.
struct MainWindowContent {
    DictationControl& dictation;
    HistoryStore& history;
    WordUsageStore& wordUsage;
    DailyNotesStore& notes;
    NotesDayEditor& notesEditor;
    SettingsStore& settings;
    SidebarVisibilityModel& sidebar;
    UpdateController& updates;
    LoginItemController& loginItem;
    DictationReadinessModel& readiness;
    MainWindowSelectionModel& selection;
    BackgroundSoundPlayer& soundPlayer;
    SoundPackLibrary& soundLibrary;
    AudioDeviceRouter& audioDevices;
    std::function<void()> toggleSidebar;
};

// The windows, tray, menus and application-wide state the shell drives; the application's
// implementation is Qt's, tests record the calls. Main thread only.
class ShellUi {
public:
    virtual ~ShellUi() = default;

    // Whether the main window shows in the taskbar (the other system's dock policy).
    virtual bool showsInTaskbar() const = 0;
    virtual void setShowsInTaskbar(bool shows) = 0;
    virtual void setAppearance(AppAppearance appearance) = 0;
    // False when no image could be drawn; the icon then stays as it was.
    virtual bool setApplicationIcon(const AppIconRecipe& recipe) = 0;
    // The delegate's commands and Quit go to `perform`; `validate` enables the items.
    virtual void installMainMenu(const MainMenu& menu, std::function<void(MenuAction)> perform,
                                 std::function<bool(MenuAction)> validate) = 0;
    // The desktop asks for reduced motion.
    virtual bool reducesMotion() const = 0;
    // Runs a change of the main window's layout as the section animation.
    virtual void animateSection(std::function<void()> change) = 0;

    // Escape pressed in this application's windows; true swallows the key.
    virtual platform::runtime::Subscription addLocalEscapeMonitor(std::function<bool()> onEscape) = 0;
    // Escape pressed anywhere (it cannot be swallowed); nothing when the desktop cannot tell.
    virtual platform::runtime::Subscription addGlobalEscapeMonitor(std::function<void()> onEscape) = 0;

    // Whether the desktop has a tray now; it changes as a tray host starts or stops.
    virtual platform::runtime::Published<bool>& trayAvailability() = 0;
    // Null when the desktop has no tray.
    virtual std::unique_ptr<StatusItem> makeStatusItem(std::function<void()> onClick) = 0;
    virtual std::unique_ptr<StatusPanel> makeStatusPanel(StatusItem& item, const MenuBarContent& content) = 0;
    virtual std::unique_ptr<MainWindow> makeMainWindow(const MainWindowContent& content) = 0;
    virtual std::unique_ptr<OverlayController> makeRecordingOverlay(DictationControl& dictation) = 0;
    virtual std::unique_ptr<OverlayController> makeNotchOverlay(DictationControl& dictation) = 0;

    // Ends the event loop; the process then exits with status 0.
    virtual void exitEventLoop() = 0;
};

}  // namespace quenly
