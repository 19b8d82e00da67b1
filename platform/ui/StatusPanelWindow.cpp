#include "platform/ui/StatusPanelWindow.hpp"

#include "platform/ui/Compositor.hpp"
#include "platform/ui/DesktopCoordinates.hpp"

#include <QPainterPath>
#include <QRegion>

namespace platform::ui {

StatusPanelWindow::StatusPanelWindow(QWidget* content, double cornerRadius)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      content_(content),
      cornerRadius_(cornerRadius) {
    setAttribute(Qt::WA_TranslucentBackground, Compositor::isActive());
    setAttribute(Qt::WA_X11NetWmWindowTypeUtility);
    content_->setParent(this);
    content_->move(0, 0);
}

void StatusPanelWindow::setFrame(const Rect& frame) { setGeometry(DesktopCoordinates::toQt(frame)); }

Rect StatusPanelWindow::frame() const { return DesktopCoordinates::fromQt(geometry()); }

void StatusPanelWindow::orderFrontAndActivate() {
    show();
    raise();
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
