#pragma once

#include "app/FrameClock.hpp"
#include "app/ShellUi.hpp"
#include "app/ui/ConfirmationPresenter.hpp"
#include "platform/runtime/MainExecutor.hpp"

#include <memory>
#include <optional>

namespace platform::pasteboard {
class Pasteboard;
}

namespace platform::ui {
class TrayAvailability;
}

namespace quenly {

class EscapeKeyFilter;
class ParakeetEngine;
class QuitInterceptor;
class ShellMainWindow;

// The shell's windows, tray and menus with Qt Widgets, on the application's QApplication.
// Main thread only.
class QtShellUi final : public ShellUi {
public:
    // The executor serves the global Escape watch, whose key stream runs on a thread; the
    // main window's Copy writes `pasteboard`.
    // The Settings page asks `speechEngine` which models are on this computer.
    QtShellUi(platform::runtime::MainExecutor& executor, std::shared_ptr<platform::pasteboard::Pasteboard> pasteboard,
              std::shared_ptr<const ParakeetEngine> speechEngine);
    ~QtShellUi() override;

    bool showsInTaskbar() const override { return showsInTaskbar_; }
    void setShowsInTaskbar(bool shows) override;
    void setAppearance(AppAppearance appearance) override;
    bool setApplicationIcon(const AppIconRecipe& recipe) override;
    void installMainMenu(const MainMenu& menu, std::function<void(MenuAction)> perform,
                         std::function<bool(MenuAction)> validate) override;
    bool reducesMotion() const override;
    void animateSection(std::function<void()> change) override;
    platform::runtime::Subscription addLocalEscapeMonitor(std::function<bool()> onEscape) override;
    platform::runtime::Subscription addGlobalEscapeMonitor(std::function<void()> onEscape) override;
    platform::runtime::Published<bool>& trayAvailability() override;
    std::unique_ptr<StatusItem> makeStatusItem(std::function<void()> onClick) override;
    std::unique_ptr<StatusPanel> makeStatusPanel(StatusItem& item, const MenuBarContent& content) override;
    std::unique_ptr<MainWindow> makeMainWindow(const MainWindowContent& content) override;
    std::unique_ptr<OverlayController> makeRecordingOverlay(DictationControl& dictation) override;
    std::unique_ptr<OverlayController> makeNotchOverlay(DictationControl& dictation) override;
    void exitEventLoop() override;

    // A quit that does not come from exitEventLoop() (the session manager ending the session,
    // for one) is held back and handed here instead, so that it takes the delegate's way out.
    void setForeignQuitHandler(std::function<void()> handler);

    // The window made last, if any.
    ShellMainWindow* mainWindow() const { return mainWindow_; }

private:
    void performStandardAction(MenuAction action);

    platform::runtime::MainExecutor& executor_;
    platform::runtime::SystemClock clock_;
    // Continuous drawing of the overlays.
    std::unique_ptr<FrameClock> frameClock_;
    std::shared_ptr<platform::pasteboard::Pasteboard> pasteboard_;
    std::shared_ptr<const ParakeetEngine> speechEngine_;
    MessageBoxConfirmationPresenter confirmations_;
    std::unique_ptr<platform::ui::TrayAvailability> tray_;
    bool showsInTaskbar_ = true;
    std::unique_ptr<EscapeKeyFilter> escapeFilter_;
    std::unique_ptr<QuitInterceptor> quitInterceptor_;
    std::optional<MainMenu> menu_;
    std::function<void(MenuAction)> perform_;
    std::function<bool(MenuAction)> validate_;
    ShellMainWindow* mainWindow_ = nullptr;
};

}  // namespace quenly
