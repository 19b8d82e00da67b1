/*
 * Defines the four shared motion lengths, the ease-out curve they all use, and the two overlay
 * colour presets.
 */
#include "app/ui/AppTheme.hpp"

#include "platform/ui/ReduceMotion.hpp"

#include <QPointF>
#include <QVariantAnimation>

namespace quenly::AppTheme {

const Motion Motion::hover{140};
const Motion Motion::section{220};
const Motion Motion::value{280};
const Motion Motion::entrance{300};

QEasingCurve Motion::easeOut() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
    return curve;
}

QVariantAnimation* Motion::animation(QObject* parent) const {
    auto* made = new QVariantAnimation(parent);
    configure(*made);
    return made;
}

void Motion::configure(QVariantAnimation& animation) const {
    // Reduced motion is checked on each call; a zero duration makes the animation land on its end
    // value as soon as it starts.
    animation.setDuration(platform::ui::ReduceMotion::isOn() ? 0 : milliseconds);
    animation.setEasingCurve(easeOut());
}

namespace {

// Alpha is a fraction rounded to 0–255; for example, 0.42 gives 107.
QColor white(double alpha) { return QColor(255, 255, 255, qRound(alpha * 255)); }
QColor black(double alpha) { return QColor(0, 0, 0, qRound(alpha * 255)); }

}  // namespace

const OverlaySurface& OverlaySurface::dark() {
    // Built on the first call and returned by reference, so every caller shares one preset. The
    // values follow the member order: scrim, tint, hairline, slot scrim, slot text, control fill,
    // control highlight, primary text and secondary text.
    static const OverlaySurface preset{ColorScheme::dark, black(0.20), black(0.50), white(0.09),
                                       black(0.42),       white(0.97), white(0.10), white(0.14),
                                       white(0.92),       white(0.64)};
    return preset;
}

const OverlaySurface& OverlaySurface::light() {
    static const OverlaySurface preset{ColorScheme::light, white(0.30), white(0.45), black(0.10),
                                       white(0.55),        black(0.95), black(0.08), black(0.12),
                                       black(0.86),        black(0.60)};
    return preset;
}

}  // namespace quenly::AppTheme
