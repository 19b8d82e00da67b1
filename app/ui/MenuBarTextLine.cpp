/*
 * Cuts a text at its right end to a width and keeps the result as a QStaticText. The cut and
 * layout are redone only when the text, font or width differs from the previous call, and draw
 * goes through shown so the kept line always matches its arguments.
 */
#include "app/ui/MenuBarTextLine.hpp"

#include <QFontMetricsF>
#include <QPainter>

namespace quenly {

QString MenuBarTextLine::shown(const QString& text, const QFont& font, qreal width) {
    // width_ starts at -1, so the first call with any real width always cuts and lays out, even
    // for an empty text.
    if (text != text_ || font != font_ || width != width_) {
        text_ = text;
        font_ = font;
        width_ = width;
        line_.setTextFormat(Qt::PlainText);
        line_.setText(QFontMetricsF(font).elidedText(text, Qt::ElideRight, width));
    }
    return line_.text();
}

void MenuBarTextLine::draw(QPainter& painter, const QRectF& area, const QString& text, const QFont& font) {
    shown(text, font, area.width());
    painter.setFont(font);
    // Centres the font's full line height, not the glyphs' ink: a 20-point area with a 16-point
    // line starts 2 points below the area's top.
    const qreal top = area.top() + (area.height() - QFontMetricsF(font).height()) / 2;
    painter.drawStaticText(QPointF(area.left(), top), line_);
}

}  // namespace quenly
