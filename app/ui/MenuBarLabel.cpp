#include "app/ui/MenuBarLabel.hpp"

#include <QPainter>

namespace quenly {

void MenuBarLabel::layOut(int width) {
    if (text() == text_ && font() == font_ && width == width_) return;
    text_ = text();
    font_ = font();
    width_ = width;
    layout_.setTextFormat(Qt::PlainText);
    layout_.setTextWidth(wordWrap() ? width : -1);
    layout_.setText(text_);
    // Its size is measured in the font it is prepared with, not the painter's.
    layout_.prepare(QTransform(), font_);
}

void MenuBarLabel::paintEvent(QPaintEvent* event) {
    const QRect area = contentsRect();
    layOut(area.width());
    // A text cut by a label too short for it is placed as the label places it.
    if (layout_.size().height() > area.height()) return ThemedLabel::paintEvent(event);
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    // Centred vertically and at the leading edge, as the label aligns its text.
    const qreal top = area.top() + (area.height() - layout_.size().height()) / 2;
    painter.drawStaticText(QPointF(area.left(), top), layout_);
}

}  // namespace quenly
