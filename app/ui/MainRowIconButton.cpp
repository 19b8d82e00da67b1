/*
 * Draws the button's symbol as an image, tinted with the secondary label colour of the surrounding
 * theme, sized from the shape's height and centred in it.
 */
#include "app/ui/MainRowIconButton.hpp"

#include "app/ui/ThemeEnvironment.hpp"
#include "platform/ui/SymbolImage.hpp"

#include <QPainter>

namespace quenly {

MainRowIconButton::MainRowIconButton(std::string symbol, const QString& label, Role role, QSize size, QWidget* parent)
    : PressableButton(8, size, parent), symbol_(std::move(symbol)), role_(role) {
    setToolTip(label);
    setAccessibleName(label);
}

void MainRowIconButton::paintLabel(QPainter& painter, const QRectF& shape) {
    const int glyph = glyphSize(qRound(shape.height()));
    const QColor ink = ThemeEnvironment::of(this).secondaryLabelColor();
    // This is a square of side glyph centred on the shape; a 24-high shape gets a 12-point glyph,
    // so the square starts 6 points above and left of the centre.
    const QRectF target(shape.center().x() - glyph / 2.0, shape.center().y() - glyph / 2.0, glyph, glyph);
    painter.drawImage(target, platform::ui::SymbolImage::render(symbol_, ink, glyph));
}

}  // namespace quenly
