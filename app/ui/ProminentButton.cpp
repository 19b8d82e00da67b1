/*
 * Paints a rounded button in the palette colour, darkened while pressed, with a white symbol and
 * title centred together as one group. setLabel stores the title as both the button text and the
 * accessible name, and keeps the symbol name for painting.
 */
#include "app/ui/ProminentButton.hpp"

#include "app/ui/MainSurface.hpp"
#include "app/ui/ThemeEnvironment.hpp"
#include "platform/ui/SymbolImage.hpp"

#include <QPainter>

#include <cmath>

namespace quenly {
namespace {

constexpr int glyph = 12;
constexpr int gap = 6;

QFont titleFont() { return textFont(TextStyle::callout, QFont::DemiBold); }

}  // namespace

ProminentButton::ProminentButton(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(height);
}

void ProminentButton::setLabel(const QString& title, std::string symbol) {
    setText(title);
    setAccessibleName(title);
    symbol_ = std::move(symbol);
    update();
}

void ProminentButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = ThemeEnvironment::of(this).baseColor();
    // darker(115) shades the palette colour while the button is held down.
    if (isDown()) fill = fill.darker(115);
    painter.fillPath(roundedShape(rect(), 8), fill);
    painter.setFont(titleFont());
    const double textWidth = painter.fontMetrics().horizontalAdvance(text());
    // The symbol, the gap and the text are centred as one block. Width 120 with 60-pixel text
    // gives (120 − 12 − 6 − 60) / 2 = 21, so the symbol starts at 21 and the text at 39.
    const double left = std::round((width() - glyph - gap - textWidth) / 2);
    painter.drawImage(QPointF(left, std::round((height - glyph) / 2.0)),
                      platform::ui::SymbolImage::render(symbol_, Qt::white, glyph));
    painter.setPen(Qt::white);
    painter.drawText(QRectF(left + glyph + gap, 0, textWidth + 1, height), Qt::AlignLeft | Qt::AlignVCenter, text());
}

}  // namespace quenly
