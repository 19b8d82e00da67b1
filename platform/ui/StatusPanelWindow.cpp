#include "platform/ui/StatusPanelWindow.hpp"

#include "platform/ui/Compositor.hpp"
#include "platform/ui/DesktopCoordinates.hpp"
#include "platform/ui/TaskbarPresence.hpp"

#include <QGuiApplication>
#include <QPainterPath>
#include <QRegion>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace platform::ui {

namespace {

bool onX11() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

// Written before the window is first mapped, while its desktop and states are still the
// application's to set: on every virtual desktop (sticky), and out of taskbar and pager.
void keepOnEveryDesktop(QWidget& window) {
    if (!onX11()) return;
    TaskbarPresence::set(window, false);
    // A connection of its own: Qt's is read by Qt's own thread.
    Display* display = XOpenDisplay(nullptr);
    if (!display) return;
    const auto id = static_cast<Window>(window.winId());
    const long everyDesktop = 0xFFFFFFFF;
    XChangeProperty(display, id, XInternAtom(display, "_NET_WM_DESKTOP", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&everyDesktop), 1);
    const long sticky = static_cast<long>(XInternAtom(display, "_NET_WM_STATE_STICKY", False));
    XChangeProperty(display, id, XInternAtom(display, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeAppend,
                    reinterpret_cast<const unsigned char*>(&sticky), 1);
    XSync(display, False);
    XCloseDisplay(display);
}

}  // namespace

StatusPanelWindow::StatusPanelWindow(QWidget* content, double cornerRadius)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      content_(content),
      cornerRadius_(cornerRadius) {
    setAttribute(Qt::WA_TranslucentBackground, Compositor::isActive());
    setAttribute(Qt::WA_X11NetWmWindowTypeUtility);
    content_->setParent(this);
    content_->move(0, 0);
    keepOnEveryDesktop(*this);
}

void StatusPanelWindow::setFrame(const Rect& frame) { setGeometry(DesktopCoordinates::toQt(frame)); }

Rect StatusPanelWindow::frame() const { return DesktopCoordinates::fromQt(geometry()); }

void StatusPanelWindow::orderFrontAndActivate() {
    show();
    // Other platforms (offscreen) only warn that they cannot, on every opening.
    if (onX11()) raise();
    activateWindow();
}

void StatusPanelWindow::resizeEvent(QResizeEvent* event) {
    content_->setGeometry(rect());
    if (!testAttribute(Qt::WA_TranslucentBackground)) {
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), cornerRadius_, cornerRadius_);
        setMask(QRegion(shape.toFillPolygon().toPolygon()));
    }
    QWidget::resizeEvent(event);
}

}  // namespace platform::ui
