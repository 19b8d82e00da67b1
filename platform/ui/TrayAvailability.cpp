/*
 * Publishes whether a system tray exists, in available_. Under xcb with XFixes, it subscribes to
 * owner changes of the tray selection for the default screen and drains the connection's events
 * from a QSocketNotifier on the main loop. Without that, it publishes Qt's answer once and never
 * updates it. A tray that Qt sees while the selection is unowned is recorded once, in otherTray_,
 * and keeps counting.
 */
#include "platform/ui/TrayAvailability.hpp"

#include <QGuiApplication>
#include <QSocketNotifier>
#include <QSystemTrayIcon>

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <string>

namespace platform::ui {

TrayAvailability::TrayAvailability() {
    const bool qtSeesTray = QSystemTrayIcon::isSystemTrayAvailable();
    // Only xcb gets a connection; on any other platform display_ stays null and the fallback below
    // is taken.
    if (QGuiApplication::platformName() == QLatin1String("xcb")) display_ = XOpenDisplay(nullptr);
    int errorBase = 0;
    if (!display_ || !XFixesQueryExtension(display_, &fixesEventBase_, &errorBase)) {
        if (display_) XCloseDisplay(display_);
        display_ = nullptr;
        // There is no notifier in this case, so this value is never updated.
        available_.set(qtSeesTray);
        return;
    }
    // For example, screen 0 gives _NET_SYSTEM_TRAY_S0.
    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(display_));
    selection_ = XInternAtom(display_, name.c_str(), False);
    XFixesSelectSelectionInput(display_, DefaultRootWindow(display_), selection_,
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    // Read after subscribing, so any owner change after this read arrives as an event rather than
    // being missed.
    const bool owned = selectionIsOwned();
    otherTray_ = qtSeesTray && !owned;
    available_.set(owned || otherTray_);
    notifier_ = std::make_unique<QSocketNotifier>(ConnectionNumber(display_), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { readEvents(); });
}

TrayAvailability::~TrayAvailability() {
    // The notifier goes first, so it never watches the socket of a closed connection.
    notifier_.reset();
    if (display_) XCloseDisplay(display_);
}

bool TrayAvailability::selectionIsOwned() const { return XGetSelectionOwner(display_, selection_) != 0; }

void TrayAvailability::readEvents() {
    bool ownerChanged = false;
    // Drains every queued event in one wake-up. Any kind of XFixes selection notify counts as an
    // owner change; other events are dropped.
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        ownerChanged = ownerChanged || event.type == fixesEventBase_ + XFixesSelectionNotify;
    }
    if (!ownerChanged) return;
    const bool available = selectionIsOwned() || otherTray_;
    // Set only on a real change, so subscribers hear only transitions.
    if (available != available_.value()) available_.set(available);
}

}  // namespace platform::ui
