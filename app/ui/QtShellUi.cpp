/*
 * Implements the shell's UI services on Qt. It builds windows, panels and overlays, gives each the
 * shared executor and frame clock and fresh screen, pointer and event sources, and routes menu
 * commands. A menu given to installMainMenu is kept and attached to each main window made after
 * it. Quitting runs through QuitInterceptor: while quitting is false and a handler is set, a Quit
 * event is swallowed and reported to the handler, and exitEventLoop raises the flag first so its
 * own quit gets through.
 */
#include "app/ui/QtShellUi.hpp"

#include "app/DictationControl.hpp"
#include "app/GlobalEscapeMonitor.hpp"
#include "app/NotchOverlayController.hpp"
#include "app/RecordingOverlayController.hpp"

#include "app/ui/AboutBox.hpp"
#include "app/ui/AppIconArtwork.hpp"
#include "app/ui/EscapeKeyFilter.hpp"
#include "app/ui/NotchOverlayView.hpp"
#include "app/ui/NotchPanel.hpp"
#include "app/ui/PillGuideWindow.hpp"
#include "app/ui/PillPanel.hpp"
#include "app/ui/RecordingOverlayView.hpp"
#include "app/ui/SectionAnimation.hpp"
#include "app/ui/ShellMainWindow.hpp"
#include "app/ui/StatusPanelController.hpp"
#include "app/ui/TrayStatusItem.hpp"
#include "platform/ui/AccessibleAnnouncer.hpp"
#include "platform/ui/Appearance.hpp"
#include "platform/ui/DesktopCoordinates.hpp"
#include "platform/ui/QtPanelEventSources.hpp"
#include "platform/ui/QtPointerSource.hpp"
#include "platform/ui/QtScreenProvider.hpp"
#include "platform/ui/ReduceMotion.hpp"
#include "platform/ui/TaskbarPresence.hpp"
#include "platform/ui/TrayAvailability.hpp"
#include "platform/ui/TrayIcon.hpp"

#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QPixmap>
#include <QWidget>

namespace quenly {

namespace {

// system, and any value not listed, falls through to the system scheme.
platform::ui::Appearance::Scheme schemeOf(AppAppearance appearance) {
    switch (appearance) {
        case AppAppearance::light:
            return platform::ui::Appearance::Scheme::light;
        case AppAppearance::dark:
            return platform::ui::Appearance::Scheme::dark;
        case AppAppearance::system:
            break;
    }
    return platform::ui::Appearance::Scheme::system;
}

// Edit commands go to the widget with the keyboard focus, as the other system's responder
// chain would send them; widgets without them ignore the call.
void sendToFocus(const char* slot) {
    // With no focused widget nothing happens; otherwise the slot is looked up by name at run time.
    if (QWidget* focus = QApplication::focusWidget()) QMetaObject::invokeMethod(focus, slot);
}

}  // namespace

// Holds back Quit events that the shell did not send itself.
class QuitInterceptor final : public QObject {
public:
    // Called in place of a Quit the shell did not start; while it is unset, every Quit passes.
    std::function<void()> onForeignQuit;
    bool quitting = false;

    bool eventFilter(QObject* watched, QEvent* event) override {
        // Only Quit events sent to the application object are caught; returning false lets
        // everything else through.
        if (watched != QCoreApplication::instance() || event->type() != QEvent::Quit || quitting || !onForeignQuit) {
            return false;
        }
        onForeignQuit();
        return true;
    }
};

QtShellUi::QtShellUi(platform::runtime::MainExecutor& executor,
                     std::shared_ptr<platform::pasteboard::Pasteboard> pasteboard,
                     std::shared_ptr<const ParakeetEngine> speechEngine)
    : executor_(executor),
      frameClock_(std::make_unique<FrameClock>(executor, clock_)),
      pasteboard_(std::move(pasteboard)),
      speechEngine_(std::move(speechEngine)),
      tray_(std::make_unique<platform::ui::TrayAvailability>()),
      escapeFilter_(std::make_unique<EscapeKeyFilter>()),
      quitInterceptor_(std::make_unique<QuitInterceptor>()) {
    // Installed last, so it sees a Quit event before the main executor's own watch does.
    QCoreApplication::instance()->installEventFilter(quitInterceptor_.get());
}

QtShellUi::~QtShellUi() = default;

void QtShellUi::setShowsInTaskbar(bool shows) {
    // The setting is kept so that main windows made later also get it, and is applied at once to
    // the current one.
    showsInTaskbar_ = shows;
    if (mainWindow_) platform::ui::TaskbarPresence::set(*mainWindow_, shows);
}

void QtShellUi::setAppearance(AppAppearance appearance) { platform::ui::Appearance::apply(schemeOf(appearance)); }

bool QtShellUi::setApplicationIcon(const AppIconRecipe& recipe) {
    const QImage image = AppIconArtwork::render(recipe);
    // A null render returns false and leaves the window icon as it was.
    if (image.isNull()) return false;
    QApplication::setWindowIcon(QIcon(QPixmap::fromImage(image)));
    return true;
}

void QtShellUi::installMainMenu(const MainMenu& menu, std::function<void(MenuAction)> perform,
                                std::function<bool(MenuAction)> validate) {
    // The menu is only stored; makeMainWindow attaches it, so windows made before this call get
    // none.
    menu_ = menu;
    perform_ = std::move(perform);
    validate_ = std::move(validate);
}

bool QtShellUi::reducesMotion() const { return platform::ui::ReduceMotion::isOn(); }

void QtShellUi::animateSection(std::function<void()> change) { SectionAnimation::run(change); }

platform::runtime::Subscription QtShellUi::addLocalEscapeMonitor(std::function<bool()> onEscape) {
    const auto id = escapeFilter_->add(std::move(onEscape));
    // The returned subscription removes this handler from the escape filter by its id.
    return platform::runtime::Subscription([filter = escapeFilter_.get(), id] { filter->remove(id); });
}

platform::runtime::Subscription QtShellUi::addGlobalEscapeMonitor(std::function<void()> onEscape) {
    return GlobalEscapeMonitor::start(executor_, std::move(onEscape));
}

platform::runtime::Published<bool>& QtShellUi::trayAvailability() { return tray_->isAvailable(); }

std::unique_ptr<StatusItem> QtShellUi::makeStatusItem(std::function<void()> onClick) {
    // With no system tray there is no status item, and callers get null.
    if (!platform::ui::TrayIcon::isAvailable()) return nullptr;
    return std::make_unique<TrayStatusItem>(std::move(onClick));
}

std::unique_ptr<StatusPanel> QtShellUi::makeStatusPanel(StatusItem& item, const MenuBarContent& content) {
    // If the item is not a TrayStatusItem, tray is null and the anchor always reports nothing.
    auto* tray = dynamic_cast<TrayStatusItem*>(&item);
    // The anchor reads the tray icon's geometry on every call, so it follows the icon if it moves;
    // an empty geometry yields no anchor.
    const auto anchor = [tray]() -> std::optional<platform::ui::Rect> {
        const QRect icon = tray ? tray->geometry() : QRect();
        if (icon.isEmpty()) return std::nullopt;
        return platform::ui::DesktopCoordinates::fromQt(icon);
    };
    return std::make_unique<StatusPanelController>(
        StatusPanelPorts{.anchor = anchor,
                         .screens = std::make_shared<platform::ui::QtScreenProvider>(),
                         .pointer = std::make_shared<platform::ui::QtPointerSource>(),
                         .events = std::make_shared<platform::ui::QtPanelEventSources>(),
                         .executor = executor_,
                         .frames = *frameClock_},
        content);
}

std::unique_ptr<MainWindow> QtShellUi::makeMainWindow(const MainWindowContent& content) {
    auto window = std::make_unique<ShellMainWindow>(
        content, MainWindowPorts{*pasteboard_, confirmations_, *speechEngine_, frameClock_.get(), &tray_->isAvailable()});
    if (menu_) {
        window->setMainMenu(
            *menu_,
            [this](const MenuItem& item) {
                // terminate always goes to perform_, never to the standard handler, so with no
                // perform_ it does nothing.
                if (item.targetsDelegate || item.action == MenuAction::terminate) {
                    if (perform_) perform_(item.action);
                } else {
                    performStandardAction(item.action);
                }
            },
            validate_);
    }
    // Only hiding needs an explicit call; a window shows in the taskbar by default.
    if (!showsInTaskbar_) platform::ui::TaskbarPresence::set(*window, false);
    // The shell keeps a plain pointer while the caller owns the window; setShowsInTaskbar and
    // exitEventLoop use it later.
    mainWindow_ = window.get();
    return window;
}

std::unique_ptr<OverlayController> QtShellUi::makeRecordingOverlay(DictationControl& dictation) {
    // Reduce Motion is read anew on each call, so a change to the desktop setting takes effect
    // without rebuilding the overlay.
    const auto reducesMotion = [] { return platform::ui::ReduceMotion::isOn(); };
    // One haptics object is shared by the controller and its view.
    const auto haptics = std::make_shared<platform::ui::SilentHapticFeedback>();
    auto panel = std::make_unique<PillPanel>();
    // A reference is taken before the panel moves into the services, so the view can still be
    // attached to it afterwards.
    PillPanel& window = *panel;
    auto controller = std::make_unique<RecordingOverlayController>(
        dictation.coordinator(),
        OverlayServices{
            .executor = executor_,
            .screens = std::make_shared<platform::ui::QtScreenProvider>(),
            .pointer = std::make_shared<platform::ui::QtPointerSource>(),
            .reducesMotion = reducesMotion,
            .announcer = std::make_shared<platform::ui::AccessibleAnnouncer>(),
            .haptics = haptics,
            .panel = std::move(panel),
            .makeGuidePanel =
                [clock = frameClock_.get(), reducesMotion](PillGuideModel& model) {
                    return std::make_unique<PillGuideWindow>(model, *clock, reducesMotion);
                },
        });
    // The view needs the controller's presentation, so it is made only after the controller
    // exists.
    auto* view = new RecordingOverlayView(dictation.coordinator(), controller->presentation(), *frameClock_,
                                          reducesMotion, haptics);
    window.setView(view);
    return controller;
}

std::unique_ptr<OverlayController> QtShellUi::makeNotchOverlay(DictationControl& dictation) {
    const auto reducesMotion = [] { return platform::ui::ReduceMotion::isOn(); };
    const auto haptics = std::make_shared<platform::ui::SilentHapticFeedback>();
    auto panel = std::make_unique<NotchPanel>();
    NotchPanel& window = *panel;
    auto controller = std::make_unique<NotchOverlayController>(
        dictation.coordinator(), OverlayServices{
                                     .executor = executor_,
                                     .screens = std::make_shared<platform::ui::QtScreenProvider>(),
                                     .pointer = std::make_shared<platform::ui::QtPointerSource>(),
                                     .reducesMotion = reducesMotion,
                                     .announcer = std::make_shared<platform::ui::AccessibleAnnouncer>(),
                                     .haptics = haptics,
                                     .panel = std::move(panel),
                                     .makeGuidePanel = {},
                                 });
    // The notch panel gets a maker instead of a view; each call builds a new NotchOverlayView
    // bound to the coordinator and the controller's presentation.
    window.setContentMaker([&coordinator = dictation.coordinator(),
                            &presentation = controller->presentation(), clock = frameClock_.get(), reducesMotion,
                            haptics]() -> QWidget* {
        return new NotchOverlayView(coordinator, presentation, *clock, reducesMotion, haptics);
    });
    return controller;
}

void QtShellUi::exitEventLoop() {
    // Raised before quitting so that QuitInterceptor lets this Quit through.
    quitInterceptor_->quitting = true;
    // Qt closes every window before it quits, and a window that stays refuses the quit.
    if (mainWindow_) mainWindow_->setClosingMinimizes(false);
    QCoreApplication::quit();
}

void QtShellUi::setForeignQuitHandler(std::function<void()> handler) {
    quitInterceptor_->onForeignQuit = std::move(handler);
}

void QtShellUi::performStandardAction(MenuAction action) {
    // There may be no active window; the window actions below check for null before using it.
    QWidget* active = QApplication::activeWindow();
    switch (action) {
        case MenuAction::about:
            AboutBox::make(active)->open();
            return;
        case MenuAction::hide:
            // Every visible top-level window is minimized, not only the active one.
            for (QWidget* window : QApplication::topLevelWidgets())
                if (window->isVisible() && window->isWindow()) window->showMinimized();
            return;
        case MenuAction::undo:
            return sendToFocus("undo");
        case MenuAction::redo:
            return sendToFocus("redo");
        case MenuAction::cut:
            return sendToFocus("cut");
        case MenuAction::copy:
            return sendToFocus("copy");
        case MenuAction::paste:
            return sendToFocus("paste");
        case MenuAction::selectAll:
            return sendToFocus("selectAll");
        case MenuAction::close:
            if (active) active->close();
            return;
        case MenuAction::minimize:
            if (active) active->showMinimized();
            return;
        case MenuAction::zoom:
            // Toggles between maximized and normal size.
            if (active) active->isMaximized() ? active->showNormal() : active->showMaximized();
            return;
        // Any other action is ignored here.
        default:
            return;
    }
}

}  // namespace quenly
