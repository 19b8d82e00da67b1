/*
 * Paints a thin rounded progress bar: a faint track, then a fill clipped to the same rounded
 * shape, as wide as the stored fraction of the track.
 */
#include "app/ui/LinearProgressBar.hpp"

#include "app/ui/MainSurface.hpp"
#include "app/ui/ThemeEnvironment.hpp"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace quenly {

LinearProgressBar::LinearProgressBar(QWidget* parent) : QWidget(parent) {
    setFixedHeight(barHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void LinearProgressBar::setValue(double fraction) {
    // std::clamp passes NaN through unchanged, so NaN becomes 0 first; an unchanged value skips
    // the repaint.
    const double clamped = std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0);
    if (clamped == value_) return;
    value_ = clamped;
    update();
}

void LinearProgressBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const MainWindowTheme theme = ThemeEnvironment::of(this);
    const QRectF track(rect());
    const double radius = track.height() / 2;
    painter.fillPath(roundedShape(track, radius), theme.quaternaryFill());
    if (value_ <= 0) return;
    // Clipping to the rounded track gives the fill rounded ends; a 200-pixel track at 0.25 fills
    // 50 pixels.
    painter.setClipPath(roundedShape(track, radius));
    painter.fillRect(QRectF(track.left(), track.top(), track.width() * value_, track.height()), theme.baseColor());
}

}  // namespace quenly
