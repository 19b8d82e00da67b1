#include "app/ui/OverlayControlButton.hpp"

#include "platform/ui/HapticFeedback.hpp"

#include <QFontMetricsF>
#include <QPainter>

namespace quenly {

OverlayControlButton::OverlayControlButton(std::shared_ptr<platform::ui::HapticFeedback> haptics, QWidget* parent)
    : QAbstractButton(parent), haptics_(std::move(haptics)) {
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
}

void OverlayControlButton::setCopy(const QString& title, const QString& accessibilityLabel, int lineLimit) {
    setText(title);
    setAccessibleName(accessibilityLabel);
    lineLimit_ = lineLimit;
    update();
}

void OverlayControlButton::setSurface(const AppTheme::OverlaySurface& surface) {
    surface_ = &surface;
    update();
}

void OverlayControlButton::enterEvent(QEnterEvent* event) {
    if (!pointerInside_ && haptics_) haptics_->performAlignment();
    pointerInside_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void OverlayControlButton::leaveEvent(QEvent* event) {
    pointerInside_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void OverlayControlButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (pointerInside_) painter.fillRect(rect(), surface_->controlHighlight);
    QFont font = painter.font();
    font.setPixelSize(12);
    font.setWeight(QFont::DemiBold);
    // Shrinks to 0.9 before the lines are cut.
    const QRectF area = QRectF(rect()).adjusted(2, 0, -2, 0);
    const int flags = Qt::AlignCenter | (lineLimit_ > 1 ? Qt::TextWordWrap : 0);
    if (QFontMetricsF(font).boundingRect(area, flags, text()).height() > QFontMetricsF(font).lineSpacing() * lineLimit_ ||
        QFontMetricsF(font).horizontalAdvance(text()) > area.width() * lineLimit_) {
        font.setPixelSize(11);
    }
    painter.setFont(font);
    painter.setOpacity(isDown() ? 0.55 : 1);
    painter.setPen(surface_->slotText);
    painter.drawText(area, flags, text());
}

}  // namespace quenly
