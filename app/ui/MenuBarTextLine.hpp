#pragma once

#include <QFont>
#include <QStaticText>
#include <QString>

class QPainter;
class QRectF;

namespace quenly {

// A plain text on one line, cut at the tail to the width it is drawn in. It is cut and laid
// out again only when the text, the font or the width changes: the panel repaints all of its
// texts each time it opens. Main thread only.
class MenuBarTextLine {
public:
    // Draws `text` in `font` and the painter's pen, vertically centred in `area`.
    void draw(QPainter& painter, const QRectF& area, const QString& text, const QFont& font);
    // The text as cut for `width`.
    QString shown(const QString& text, const QFont& font, qreal width);

private:
    QString text_;
    QFont font_;
    qreal width_ = -1;
    QStaticText line_;
};

}  // namespace quenly
