/*
 * Draws a key cap: the label's centred text over a rounded fill with a one-pixel separator border,
 * in colours from a theme copied at construction.
 */
#include "app/ui/KeyBadge.hpp"

#include <QPainter>
#include <QPainterPath>

namespace quenly {

KeyBadge::KeyBadge(const QString& text, const MainWindowTheme& theme, QWidget* parent)
    : QLabel(text, parent), theme_(theme) {
    setFont(textFont(TextStyle::callout, QFont::DemiBold));
    setContentsMargins(8, 4, 8, 4);
    setAlignment(Qt::AlignCenter);
    QPalette colors = palette();
    colors.setColor(QPalette::WindowText, theme_.labelColor());
    setPalette(colors);
}

void KeyBadge::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset centres the one-pixel stroke on pixel edges, keeping it crisp and
    // inside the widget.
    const QRectF cap = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(cap, 6, 6);
    painter.fillPath(shape, theme_.quaternaryFill());
    painter.setPen(QPen(theme_.separatorColor(), 1));
    painter.drawPath(shape);
    // Ended first, since a widget allows one active painter at a time and QLabel opens its own.
    painter.end();
    QLabel::paintEvent(event);
}

}  // namespace quenly
