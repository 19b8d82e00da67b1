/*
 * Paints a checkable button as a pill-shaped track with a round knob, left when off and right when
 * on. The track sits inside a focus margin where the focus ring can show.
 */
#include "app/ui/SmallSwitch.hpp"

#include "app/ui/MainSurface.hpp"
#include "app/ui/PaletteFocusRing.hpp"
#include "app/ui/ThemeEnvironment.hpp"

#include <QPainter>

namespace quenly {

SmallSwitch::SmallSwitch(const QString& accessibleName, QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(accessibleName);
    connect(this, &QAbstractButton::toggled, this, [this] { update(); });
}

// 26 by 15 plus 2 on each side gives 30 by 19.
QSize SmallSwitch::sizeHint() const { return trackSize + QSize(2 * focusMargin, 2 * focusMargin); }

// The whole widget takes presses, focus margin included, not only the track.
bool SmallSwitch::hitButton(const QPoint& position) const { return rect().contains(position); }

void SmallSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const MainWindowTheme theme = ThemeEnvironment::of(this);
    const QRectF track(focusMargin, focusMargin, trackSize.width(), trackSize.height());
    const double radius = track.height() / 2;
    // A disabled switch draws its track, border and knob at half opacity; the opacity returns to 1
    // before the focus ring is painted.
    if (!isEnabled()) painter.setOpacity(0.5);
    painter.fillPath(roundedShape(track, radius), isChecked() ? theme.baseColor() : theme.quaternaryFill());
    paintInnerBorder(painter, track, radius, theme.hairline());
    constexpr double inset = 1.5;
    // The 12-point knob sits at x 3.5 when off and 14.5 when on, 1.5 inside the track either way.
    const double knob = track.height() - 2 * inset;
    const double left = isChecked() ? track.right() - inset - knob : track.left() + inset;
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(left, track.top() + inset, knob, knob));
    painter.setOpacity(1);
    paintPaletteFocusRing(painter, track, theme, radius, showsFocusRing(*this) ? 1 : 0);
}

}  // namespace quenly
