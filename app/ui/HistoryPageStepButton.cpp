/*
 * Draws a pager step as an 11-point symbol centred in a 24 by 22 frame. Its label is both the
 * tooltip and the accessible name, and setValue sets the page summary as its accessible
 * description.
 */
#include "app/ui/HistoryPageStepButton.hpp"

#include "app/ui/ThemeEnvironment.hpp"
#include "platform/ui/SymbolImage.hpp"

#include <QPainter>

namespace quenly {

HistoryPageStepButton::HistoryPageStepButton(std::string symbol, const QString& label, QWidget* parent)
    : PressableButton(6, QSize(24, 22), parent), symbol_(std::move(symbol)) {
    setToolTip(label);
    setAccessibleName(label);
}

void HistoryPageStepButton::setValue(const QString& value) {
    value_ = value;
    setAccessibleDescription(value);
}

void HistoryPageStepButton::paintLabel(QPainter& painter, const QRectF& shape) {
    const MainWindowTheme theme = ThemeEnvironment::of(this);
    constexpr int glyph = 11;
    const QRectF target(shape.center().x() - glyph / 2.0, shape.center().y() - glyph / 2.0, glyph, glyph);
    // A disabled button is drawn in the secondary label colour at 35% opacity; an enabled one is
    // drawn in the theme's base colour.
    if (!isEnabled()) painter.setOpacity(0.35);
    const QColor ink = isEnabled() ? theme.baseColor() : theme.secondaryLabelColor();
    painter.drawImage(target, platform::ui::SymbolImage::render(symbol_, ink, glyph));
}

}  // namespace quenly
