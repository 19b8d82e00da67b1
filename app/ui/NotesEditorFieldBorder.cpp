/*
 * Draws a field's border as a child widget laid over the field. The event filter keeps the overlay
 * the field's size and on top whenever the field resizes. It turns FocusIn and FocusOut into a
 * target of 1 or 0 for `focus_`, whose changes call `update()`. `paintEvent` blends the hairline
 * towards the accent hairline by that value. It redraws the cached line image only when its size,
 * ratio or colour changes, and copies just the edge strips onto the screen.
 */
#include "app/ui/NotesEditorFieldBorder.hpp"

#include "app/ui/MainSurface.hpp"
#include "app/ui/SystemColors.hpp"
#include "app/ui/ThemeEnvironment.hpp"

#include <QEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace quenly {

namespace {

QColor mixed(const QColor& from, const QColor& to, double amount) {
    const auto mix = [amount](double a, double b) { return a + (b - a) * amount; };
    return QColor::fromRgbF(static_cast<float>(mix(from.redF(), to.redF())),
                            static_cast<float>(mix(from.greenF(), to.greenF())),
                            static_cast<float>(mix(from.blueF(), to.blueF())),
                            static_cast<float>(mix(from.alphaF(), to.alphaF())));
}

}  // namespace

NotesEditorFieldBorder::NotesEditorFieldBorder(QWidget& field)
    : QWidget(&field), field_(field), focus_(AppTheme::Motion::hover, 0, [this] { update(); }) {
    // Clicks pass through the overlay to the field underneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(field.rect());
    field.installEventFilter(this);
    // Raised so that it paints above the field's other children.
    raise();
}

bool NotesEditorFieldBorder::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &field_) {
        if (event->type() == QEvent::Resize) {
            setGeometry(field_.rect());
            raise();
        } else if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
            focused_ = event->type() == QEvent::FocusIn;
            focus_.setTarget(focused_ ? 1 : 0);
        }
    }
    return QWidget::eventFilter(watched, event);
}

void NotesEditorFieldBorder::drawLine(const QColor& color) {
    const double ratio = devicePixelRatioF();
    // Rounded up to whole pixels: 100 points at ratio 1.5 is 150 pixels, and 101 points is 152.
    const QSize pixels(static_cast<int>(std::ceil(width() * ratio)), static_cast<int>(std::ceil(height() * ratio)));
    // While `focus_` is easing, the colour changes on each frame, so the image is redrawn on those
    // frames only.
    if (line_.size() == pixels && line_.devicePixelRatio() == ratio && lineColor_ == color) return;
    line_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    line_.setDevicePixelRatio(ratio);
    line_.fill(Qt::transparent);
    QPainter painter(&line_);
    paintInnerBorder(painter, QRectF(rect()), radius, color);
    lineColor_ = color;
}

void NotesEditorFieldBorder::paintEvent(QPaintEvent*) {
    const MainWindowTheme theme = ThemeEnvironment::of(this);
    drawLine(mixed(theme.hairline(), theme.accentHairline(), focus_.value()));
    // The line lies within a corner's radius of the edge; the strips along the edges do not
    // overlap, so no pixel is blended twice.
    const int edge = static_cast<int>(std::ceil(radius)) + 1;
    const int top = std::min(edge, height());
    const int bottom = std::max(top, height() - edge);
    const int left = std::min(edge, width() / 2);
    const int right = std::max(left, width() - edge);
    const QRect strips[] = {QRect(0, 0, width(), top), QRect(0, bottom, width(), height() - bottom),
                            QRect(0, top, left, bottom - top), QRect(right, top, width() - right, bottom - top)};
    QPainter painter(this);
    const double ratio = line_.devicePixelRatio();
    for (const QRect& strip : strips) {
        if (strip.isEmpty()) continue;
        // The source rectangle is in image pixels, so each strip is scaled by the image's ratio.
        painter.drawImage(QRectF(strip), line_,
                          QRectF(strip.x() * ratio, strip.y() * ratio, strip.width() * ratio, strip.height() * ratio));
    }
}

}  // namespace quenly
