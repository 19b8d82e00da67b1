/*
 * Wraps a QSystemTrayIcon that this object owns, forwarding only left-click (Trigger) activations
 * to the callback. setSymbol draws the image with SymbolImage in the desktop palette's text
 * colour, so it contrasts with the panel rather than with the app's theme. The remaining getters
 * read straight from the Qt icon.
 */
#include "platform/ui/TrayIcon.hpp"

#include "platform/ui/Appearance.hpp"
#include "platform/ui/SymbolImage.hpp"

#include <QPalette>
#include <QSystemTrayIcon>

namespace platform::ui {

bool TrayIcon::isAvailable() { return QSystemTrayIcon::isSystemTrayAvailable(); }

TrayIcon::TrayIcon(std::function<void()> onClick) : icon_(std::make_unique<QSystemTrayIcon>()) {
    QObject::connect(icon_.get(), &QSystemTrayIcon::activated,
                     [onClick = std::move(onClick)](QSystemTrayIcon::ActivationReason reason) {
                         if (reason == QSystemTrayIcon::Trigger && onClick) onClick();
                     });
}

TrayIcon::~TrayIcon() = default;

bool TrayIcon::setSymbol(std::string_view symbol, const QString& label) {
    // The icon sits on the desktop's panel, not on one of the application's windows.
    const QIcon image = SymbolImage::icon(symbol, Appearance::desktopPalette().color(QPalette::WindowText));
    icon_->setIcon(image);
    icon_->setToolTip(label);
    // A null image is still set and replaces the tool tip, but the icon is not shown. An icon that
    // is already visible stays visible.
    if (image.isNull()) return false;
    icon_->show();
    return true;
}

bool TrayIcon::isVisible() const { return icon_->isVisible(); }

QString TrayIcon::toolTip() const { return icon_->toolTip(); }

QIcon TrayIcon::icon() const { return icon_->icon(); }

QRect TrayIcon::geometry() const { return icon_->geometry(); }

}  // namespace platform::ui
