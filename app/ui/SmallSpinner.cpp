/*
 * Draws eight spokes around the centre, each fainter by its age. While the widget is shown, the
 * brightest spoke advances one place every 90 ms, a full turn each 720 ms.
 */
#include "app/ui/SmallSpinner.hpp"

#include "app/ui/ThemeEnvironment.hpp"

#include <QPainter>

namespace quenly {

namespace {

constexpr int spokes = 8;
constexpr int stepMilliseconds = 90;

}  // namespace

SmallSpinner::SmallSpinner(QWidget* parent) : QWidget(parent) {
    setFixedSize(size, size);
    setAccessibleName(QStringLiteral("In progress"));
    timer_.setInterval(stepMilliseconds);
    connect(&timer_, &QTimer::timeout, this, [this] {
        step_ = (step_ + 1) % spokes;
        update();
    });
}

void SmallSpinner::showEvent(QShowEvent* event) {
    timer_.start();
    QWidget::showEvent(event);
}

void SmallSpinner::hideEvent(QHideEvent* event) {
    timer_.stop();
    QWidget::hideEvent(event);
}

void SmallSpinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(width() / 2.0, height() / 2.0);
    QColor ink = ThemeEnvironment::of(this).secondaryLabelColor();
    const double alpha = ink.alphaF();
    QPen pen(ink, 1.6, Qt::SolidLine, Qt::RoundCap);
    for (int spoke = 0; spoke < spokes; ++spoke) {
        // The spoke at step_ has age 0 and full alpha; the one before it has age 1 at 90 %, down
        // to age 7 at 30 %.
        const int age = (step_ - spoke + spokes) % spokes;
        ink.setAlphaF(alpha * (1.0 - age * 0.1));
        pen.setColor(ink);
        painter.setPen(pen);
        // Each spoke runs from 3.5 to 6.5 from the centre of the 16-point widget, then the painter
        // turns 45 degrees for the next spoke.
        painter.drawLine(QPointF(0, -3.5), QPointF(0, -size / 2.0 + 1.5));
        painter.rotate(360.0 / spokes);
    }
}

}  // namespace quenly
