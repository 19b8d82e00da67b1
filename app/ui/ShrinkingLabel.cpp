/*
 * Draws one right-aligned line of text whose font shrinks to fit the widget's width, down to a set
 * share of its natural size. The natural size, cached in hint_ until the text changes, is what the
 * layout is asked for; the minimum hint allows the width at the smallest scale.
 */
#include "app/ui/ShrinkingLabel.hpp"

#include "app/ui/ThemeEnvironment.hpp"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace quenly {

double shrunkTextSize(const QFont& font, double size, const QString& text, double width, double minimumScale) {
    QFont natural = font;
    natural.setPixelSize(std::max(1, static_cast<int>(std::floor(size))));
    const double advance = QFontMetricsF(natural).horizontalAdvance(text);
    // Text that fits, or has no width at all, keeps its size.
    if (advance <= width || advance <= 0) return size;
    // Example: size 20, width 100 and advance 160 give floor(12.5) = 12; with minimumScale 0.8 the
    // floor of 16 is used instead.
    return std::max(size * minimumScale, std::floor(size * width / advance));
}

ShrinkingLabel::ShrinkingLabel(const QString& text, TextStyle style, QFont::Weight weight, double minimumScale,
                               QWidget* parent)
    : QWidget(parent), text_(text), font_(textFont(style, weight)), minimumScale_(minimumScale) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAccessibleName(text);
}

void ShrinkingLabel::setText(const QString& text) {
    if (text == text_) return;
    // Taken before hint_ is reset, to compare with the new hint.
    const QSize before = sizeHint();
    text_ = text;
    hint_.reset();
    setAccessibleName(text);
    // Figures of the same width leave the page's layout as it was.
    if (sizeHint() != before) updateGeometry();
    update();
}

double ShrinkingLabel::drawnSize() const {
    return shrunkTextSize(font_, font_.pixelSize(), text_, width(), minimumScale_);
}

QSize ShrinkingLabel::sizeHint() const {
    if (!hint_) {
        const QFontMetricsF metrics(font_);
        hint_ = QSize(static_cast<int>(std::ceil(metrics.horizontalAdvance(text_))),
                      static_cast<int>(std::ceil(metrics.height())));
    }
    return *hint_;
}

QSize ShrinkingLabel::minimumSizeHint() const {
    const QSize natural = sizeHint();
    return QSize(static_cast<int>(std::ceil(natural.width() * minimumScale_)), natural.height());
}

void ShrinkingLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    QFont font = font_;
    // Rounded down to whole pixels, at least 1, as in the measuring.
    font.setPixelSize(std::max(1, static_cast<int>(std::floor(drawnSize()))));
    painter.setFont(font);
    painter.setPen(ThemeEnvironment::of(this).labelColor());
    painter.drawText(rect(), Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, text_);
}

}  // namespace quenly
