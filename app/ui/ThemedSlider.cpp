/*
 * Paints a horizontal slider from the window's theme while leaving value, dragging and clicking to
 * QSlider and its style: the knob is centred where the style reports its handle. The track is
 * inset by half a knob plus 2 points at each end, so the knob and its focus ring stay inside the
 * widget at either extreme.
 */
#include "app/ui/ThemedSlider.hpp"

#include "app/ui/MainSurface.hpp"
#include "app/ui/PaletteFocusRing.hpp"
#include "app/ui/ThemeEnvironment.hpp"

#include <QPainter>
#include <QStyleOptionSlider>

#include <algorithm>

namespace quenly {

namespace {

constexpr double trackHeight = 4;
constexpr double knobDiameter = 14;

}  // namespace

ThemedSlider::ThemedSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    // 14 + 6 = 20 points tall, leaving 3 points above and below the knob for its shadow and focus
    // ring.
    setMinimumHeight(static_cast<int>(knobDiameter) + 6);
}

void ThemedSlider::paintEvent(QPaintEvent*) {
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    const MainWindowTheme theme = ThemeEnvironment::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) painter.setOpacity(0.5);

    // QRect::center() rounds down; adding 0.5 finds the true middle, e.g. a handle 20 high from 0
    // has center 9 and middle 9.5.
    const double middle = handle.center().y() + 0.5;
    // The focus ring stands 2 points outside the knob.
    const double left = knobDiameter / 2 + 2, right = width() - knobDiameter / 2 - 2;
    // The style's handle can sit nearer an edge than the inset track; clamping keeps the knob on
    // it, e.g. a 200-wide slider keeps knobX between 9 and 191.
    const double knobX = std::clamp(handle.center().x() + 0.5, left, right);
    const QRectF track(left, middle - trackHeight / 2, right - left, trackHeight);
    painter.fillPath(roundedShape(track, trackHeight / 2), theme.quaternaryFill());
    // The filled part runs from the track's left end to the knob's centre, in the palette's base
    // colour.
    painter.fillPath(roundedShape(QRectF(track.left(), track.top(), knobX - track.left(), trackHeight), trackHeight / 2),
                     theme.baseColor());

    const QRectF knob(knobX - knobDiameter / 2, middle - knobDiameter / 2, knobDiameter, knobDiameter);
    painter.setPen(Qt::NoPen);
    // A black copy at alpha 40, 0.75 below the knob, gives it a shadow before the white knob
    // covers most of it.
    painter.setBrush(QColor(0, 0, 0, 40));
    painter.drawEllipse(knob.translated(0, 0.75));
    painter.setBrush(Qt::white);
    painter.drawEllipse(knob);
    paintInnerBorder(painter, knob, knobDiameter / 2, theme.hairline());
    painter.setOpacity(1);
    paintPaletteFocusRing(painter, knob, theme, knobDiameter / 2, showsFocusRing(*this) ? 1 : 0);
}

}  // namespace quenly
