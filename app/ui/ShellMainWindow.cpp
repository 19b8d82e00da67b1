/*
 * Hosts the main view in a QMainWindow, builds the menu bar from a MainMenu and decides what
 * closing does. setMainMenu records each item with its action so validateMenus can enable them
 * from the stored validator, once after building and again whenever a submenu is about to show.
 * closeEvent either lets the window hide, noting in closedToTray_ that the tray holds the way
 * back, or ignores the close and minimises; setClosingMinimizes and makeKeyAndOrderFront read and
 * clear that note.
 */
#include "app/ui/ShellMainWindow.hpp"

#include "app/ui/MainWindowView.hpp"
#include "platform/ui/Compositor.hpp"
#include "platform/ui/SymbolImage.hpp"

#include <QAction>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QToolButton>

#include <cctype>
#include <utility>

namespace quenly {

namespace {

// Ctrl and the key; an upper-case letter adds Shift.
QKeySequence shortcutOf(const std::string& key) {
    if (key.empty()) return {};
    const char c = key.front();
    // Only the first character counts: "n" gives Ctrl+N, "N" gives Ctrl+Shift+N.
    const bool shifted = std::isupper(static_cast<unsigned char>(c)) != 0;
    return QKeySequence(QStringLiteral("Ctrl+%1%2").arg(shifted ? QStringLiteral("Shift+") : QString()).arg(QChar(c).toUpper()));
}

}  // namespace

ShellMainWindow::ShellMainWindow(const MainWindowContent& content, MainWindowPorts ports)
    : view_(new MainWindowView(content, ports, platform::ui::Compositor::isActive())),
      sidebarButton_(new QToolButton(view_)) {
    // Only a compositor shows what lies behind the window; without one the backdrop is opaque.
    if (platform::ui::Compositor::isActive()) setAttribute(Qt::WA_TranslucentBackground);
    setWindowTitle(QStringLiteral("Vellora"));
    setCentralWidget(view_);
    resize(880, 640);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // Centres the window on the primary screen's usable area; without a screen it is not
        // moved.
        move(screen->availableGeometry().center() - rect().center());
    }

    // In the sidebar's clear top band, 8 points from the leading edge and centred in it.
    sidebarButton_->setAutoRaise(true);
    sidebarButton_->setGeometry(8, 7, 32, 24);
    sidebarButton_->setIconSize(QSize(15, 15));
    sidebarButton_->raise();
    // An empty sidebar callback makes the click do nothing.
    connect(sidebarButton_, &QToolButton::clicked, [toggle = content.toggleSidebar] {
        if (toggle) toggle();
    });
}

void ShellMainWindow::setMainMenu(const MainMenu& menu, Trigger trigger, Validate validate) {
    validate_ = std::move(validate);
    menuActions_.clear();
    menuBar()->clear();
    for (const auto& entry : menu.menus) {
        QMenu* submenu = menuBar()->addMenu(QString::fromStdString(entry.title));
        connect(submenu, &QMenu::aboutToShow, this, [this] { validateMenus(); });
        for (const auto& item : entry.items) {
            if (item.isSeparator()) {
                submenu->addSeparator();
                continue;
            }
            QAction* action = submenu->addAction(QString::fromStdString(item.title));
            action->setShortcut(shortcutOf(item.key));
            // NoRole keeps Qt from moving items such as Quit or Preferences into the application
            // menu.
            action->setMenuRole(QAction::NoRole);
            connect(action, &QAction::triggered, this, [trigger, item] { trigger(item); });
            menuActions_.emplace_back(item, action);
        }
    }
    validateMenus();
}

void ShellMainWindow::validateMenus() {
    // Without a validator every item stays enabled.
    for (const auto& [item, action] : menuActions_) action->setEnabled(!validate_ || validate_(item.action));
}

void ShellMainWindow::setClosingMinimizes(bool minimizes) {
    closingMinimizes_ = minimizes;
    // The tray that held the way back went: the taskbar takes the window instead.
    if (minimizes && std::exchange(closedToTray_, false) && !isVisible()) showMinimized();
}

void ShellMainWindow::closeEvent(QCloseEvent* event) {
    if (!closingMinimizes_) {
        closedToTray_ = true;
        QMainWindow::closeEvent(event);
        return;
    }
    event->ignore();
    showMinimized();
}

void ShellMainWindow::makeKeyAndOrderFront() {
    // Shown again, the window no longer waits in the tray.
    closedToTray_ = false;
    if (isMinimized()) showNormal();
    show();
    raise();
    activateWindow();
}

void ShellMainWindow::setSidebarButton(const std::string& symbol, const std::string& label) {
    const QString text = QString::fromStdString(label);
    sidebarButton_->setIcon(platform::ui::SymbolImage::icon(symbol, palette().color(QPalette::ButtonText)));
    sidebarButton_->setToolTip(text);
    sidebarButton_->setAccessibleName(text);
}

}  // namespace quenly
