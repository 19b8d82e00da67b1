#pragma once

#include <QIcon>
#include <QRect>
#include <QString>

#include <functional>
#include <memory>
#include <string_view>

class QSystemTrayIcon;

namespace platform::ui {

// The application's icon in the desktop's tray (the other system's status item). Main thread.
class TrayIcon {
public:
    // Whether the desktop shows tray icons at all.
    static bool isAvailable();

    // Hidden until it has an image; a left click runs `onClick`.
    explicit TrayIcon(std::function<void()> onClick);
    ~TrayIcon();
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    // The symbol in the desktop palette's text colour, and the label as tool tip; the icon shows from
    // its first image on. False (and no image) when the symbol cannot be drawn.
    bool setSymbol(std::string_view symbol, const QString& label);
    bool isVisible() const;
    QString toolTip() const;
    QIcon icon() const;
    // Where the icon sits on the screen; empty when the desktop does not say.
    QRect geometry() const;

private:
    std::unique_ptr<QSystemTrayIcon> icon_;
};

}  // namespace platform::ui
