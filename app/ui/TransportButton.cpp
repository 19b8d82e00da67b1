/*
 * Draws a fixed-size playback button in one of two looks. A prominent button is a filled circle,
 * darkened while pressed, that only takes clicks inside its circle; a plain button is a bare glyph
 * that takes clicks anywhere in its square. The glyph is rendered from its symbol name on every
 * paint and centred on whole pixels.
 */
#include "app/ui/TransportButton.hpp"

#include "app/ui/ThemeEnvironment.hpp"
#include "platform/ui/SymbolImage.hpp"

#include <QPainter>

#include <cmath>

namespace quenly {

TransportButton::TransportButton(Look look, std::string symbol, QWidget* parent)
    : QAbstractButton(parent), look_(look), symbol_(std::move(symbol)) {
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFixedSize(sizeHint());
}

void TransportButton::setSymbol(std::string symbol) {
    // The same symbol skips the repaint.
    if (symbol == symbol_) return;
    symbol_ = std::move(symbol);
    update();
}

void TransportButton::showPlayState(bool isPlaying) {
    setSymbol(isPlaying ? "stop.fill" : "play.fill");
    setToolTip(isPlaying ? QStringLiteral("Stop") : QStringLiteral("Play"));
    setAccessibleName(isPlaying ? QStringLiteral("Stop sound") : QStringLiteral("Play sound"));
}

QSize TransportButton::sizeHint() const {
    return look_ == Look::prominent ? QSize(prominentDiameter, prominentDiameter) : QSize(plainSide, plainSide);
}

bool TransportButton::hitButton(const QPoint& position) const {
    // Plain buttons take clicks anywhere in their square. A prominent button takes them only
    // within 17 points of its centre, so a click at a corner, offset (17, 17) and about 24 points
    // out, misses.
    if (look_ == Look::plain) return rect().contains(position);
    const QPointF offset = QPointF(position) - QRectF(rect()).center();
    return std::hypot(offset.x(), offset.y()) <= prominentDiameter / 2.0;
}

void TransportButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const MainWindowTheme theme = ThemeEnvironment::of(this);
    const QPointF centre = QRectF(rect()).center();
    QColor ink;
    int glyph = 0;
    if (look_ == Look::prominent) {
        QColor fill = theme.baseColor();
        if (isDown()) fill = fill.darker(115);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawEllipse(QRectF(rect()));
        ink = Qt::white;
        glyph = 13;
    } else {
        ink = isEnabled() ? theme.accentForeground() : theme.tertiaryLabelColor();
        glyph = 12;
    }
    const QImage image = platform::ui::SymbolImage::render(symbol_, ink, glyph);
    // The glyph's corner is snapped to whole pixels: in the 34-point circle, 17 - 6.5 = 10.5
    // rounds to 11; in the 20-point square, 10 - 6 = 4.
    painter.drawImage(QPointF(std::round(centre.x() - glyph / 2.0), std::round(centre.y() - glyph / 2.0)), image);
}

}  // namespace quenly
