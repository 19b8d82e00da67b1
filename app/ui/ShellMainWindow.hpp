#pragma once

#include "app/MainMenu.hpp"
#include "app/ShellUi.hpp"
#include "app/ui/MainWindowPorts.hpp"

#include <QMainWindow>

#include <functional>
#include <vector>

class QAction;
class QToolButton;

namespace quenly {

class MainWindowView;

// The main window: 880 by 640, titled "Vellora", with the main menu in its menu bar and the
// sidebar button at the leading edge of the sidebar's top band. Closing hides it, or
// minimises it while no tray icon can bring it back. Main thread only.
class ShellMainWindow final : public QMainWindow, public MainWindow {
public:
    using Trigger = std::function<void(const MenuItem&)>;
    using Validate = std::function<bool(MenuAction)>;

    ShellMainWindow(const MainWindowContent& content, MainWindowPorts ports);

    // Builds the menu bar anew; `trigger` runs a chosen item, `validate` enables the items.
    void setMainMenu(const MainMenu& menu, Trigger trigger, Validate validate);

    bool isVisible() const override { return QMainWindow::isVisible(); }
    void setClosingMinimizes(bool minimizes) override;
    void makeKeyAndOrderFront() override;
    void setSidebarButton(const std::string& symbol, const std::string& label) override;

    MainWindowView& view() { return *view_; }
    QToolButton& sidebarButton() { return *sidebarButton_; }
    // The menu bar's actions, in menu order (separators left out).
    const std::vector<std::pair<MenuItem, QAction*>>& menuActions() const { return menuActions_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void validateMenus();

    bool closingMinimizes_ = false;
    bool closedToTray_ = false;

    MainWindowView* view_;
    QToolButton* sidebarButton_;
    Validate validate_;
    std::vector<std::pair<MenuItem, QAction*>> menuActions_;
};

}  // namespace quenly
