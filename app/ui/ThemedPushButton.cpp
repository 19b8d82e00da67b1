/*
 * Paints a push button from the window's theme instead of the desktop style, with its drawing,
 * size and hit area all taken from one inset rectangle. shape() is the widget shrunk by ringRoom
 * on every side, sizeHint adds that room back, and hitButton tests clicks against the shape, so
 * the ring's margin never presses the button. paintEvent reads the theme on every paint, so a
 * theme change needs only the repaint ThemeEnvironment already sends.
 */
#include "app/ui/ThemedPushButton.hpp"

#include "app/ui/MainPressableButtonStyle.hpp"
#include "app/ui/MainSurface.hpp"
#include "app/ui/Oklab.hpp"
#include "app/ui/PaletteFocusRing.hpp"
#include "app/ui/ThemeEnvironment.hpp"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

namespace quenly {

namespace {

constexpr double radius = 6;
constexpr int ringRoom = 2;

}  // namespace

ThemedPushButton::ThemedPushButton(const QString& title, Kind kind, QWidget* parent)
    : QPushButton(title, parent), kind_(kind) {
    setAttribute(Qt::WA_Hover);
}

QRectF ThemedPushButton::shape() const {
    return QRectF(rect()).adjusted(ringRoom, ringRoom, -ringRoom, -ringRoom);
}

QSize ThemedPushButton::sizeHint() const {
    const QFontMetrics metrics(font());
    // Example: a title 60 wide in a font 16 high gives 60 + 20 + 4 = 84 by max(22, 24) + 4 = 28;
    // fonts lower than 14 still get the 22-point body.
    return QSize(metrics.horizontalAdvance(text()) + 20 + 2 * ringRoom, std::max(22, metrics.height() + 8) + 2 * ringRoom);
}

bool ThemedPushButton::hitButton(const QPoint& position) const { return shape().contains(position); }

void ThemedPushButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const MainWindowTheme theme = ThemeEnvironment::of(this);
    const QRectF area = shape();
    const bool hovering = isEnabled() && underMouse();
    // Disabled buttons draw at half opacity; the opacity goes back to 1 before the focus ring is
    // painted.
    if (!isEnabled()) painter.setOpacity(0.5);
    QColor title = theme.labelColor();
    if (kind_ == Kind::prominent) {
        const QColor base = theme.baseColor();
        // Pressed darkens the base colour 18% toward black and hover lightens it 10% toward white,
        // both mixed in Oklab; hover counts only while enabled.
        const QColor fill = isDown() ? Oklab::mix(base, Qt::black, 0.18) : hovering ? Oklab::mix(base, Qt::white, 0.10) : base;
        painter.fillPath(roundedShape(area, radius), fill);
        title = Qt::white;
    } else {
        painter.fillPath(roundedShape(area, radius), theme.quaternaryFill());
        const MainPressableButtonStyle look{theme, hovering, false, radius};
        // The shared hover and press fill is drawn at full strength when showsFill says the
        // current pressed state has one, and not at all otherwise.
        look.paintBackground(painter, area, isDown(), look.showsFill(isDown()) ? 1.0 : 0.0);
        paintInnerBorder(painter, area, radius, theme.hairline());
    }
    painter.setFont(font());
    painter.setPen(title);
    painter.drawText(area, Qt::AlignCenter | Qt::TextSingleLine, text());
    painter.setOpacity(1);
    paintPaletteFocusRing(painter, area, theme, radius, showsFocusRing(*this) ? 1 : 0);
}

}  // namespace quenly
