/*
 * Draws and animates one wing control from three OverlayTransition values: press scale, circle
 * opacity and entrance. Each is sampled at `frames_.now()` whenever it is read. Press and release
 * retarget the scale. Hover, and `configure`, retarget the circle. Each show restarts the
 * entrance. Every retarget calls `frames_.start()`. `paintFace` combines all three values, and
 * `hideEvent` puts hover, scale and circle back to rest and stops the frames.
 */
#include "app/ui/NotchWingButton.hpp"

#include "platform/ui/HapticFeedback.hpp"
#include "platform/ui/SymbolImage.hpp"

#include <QPainter>

namespace quenly {

namespace {

constexpr double circleDiameter = 26;
constexpr int symbolPixels = 11;
constexpr double hoverDuration = 0.12;
constexpr double entranceScale = 0.6;

}  // namespace

NotchWingButton::NotchWingButton(FrameClock& clock, std::shared_ptr<platform::ui::HapticFeedback> haptics,
                                 QWidget* parent)
    : QAbstractButton(parent),
      haptics_(std::move(haptics)),
      frames_(clock, *this, [this](double now) {
          // Tells `frames_` whether any of the three transitions is still moving at the given
          // time.
          return scale_.isRunning(now) || circle_.isRunning(now) || entrance_.isRunning(now);
      }) {
    // The button never takes the keyboard focus.
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
    QObject::connect(this, &QAbstractButton::pressed, [this] { press(true); });
    QObject::connect(this, &QAbstractButton::released, [this] { press(false); });
}

void NotchWingButton::configure(const std::string& symbol, const QString& accessibilityLabel, const QColor& tint,
                                bool isEmphasised) {
    // An unchanged configuration returns early, so it neither restarts anything nor repaints.
    if (symbol_ == symbol && accessibleName() == accessibilityLabel && tint_ == tint && emphasised_ == isEmphasised)
        return;
    symbol_ = symbol;
    setAccessibleName(accessibilityLabel);
    tint_ = tint;
    emphasised_ = isEmphasised;
    updateCircle();
    update();
}

double NotchWingButton::scale() const { return scale_.valueAt(frames_.now()); }

double NotchWingButton::circleOpacity() const { return circle_.valueAt(frames_.now()); }

double NotchWingButton::entrance() const { return entrance_.valueAt(frames_.now()); }

void NotchWingButton::press(bool down) {
    const double now = frames_.now();
    // The spring starts from the scale drawn now, so a release in mid-press carries on from there
    // without a jump; the target is 0.88 down and 1 up.
    scale_ = OverlayTransition::spring(scale_.valueAt(now), down ? pressedScale : 1, now, 0.2, 0.6);
    frames_.start();
}

void NotchWingButton::updateCircle() {
    const double target = hovering_ || emphasised_ ? 0.2 : 0.1;
    // Comparing with the current target keeps an easing already heading there running. For
    // example, hovering an emphasised button stays at 0.2 and restarts nothing.
    if (circle_.to == target) return;
    const double now = frames_.now();
    circle_ = OverlayTransition::easeOut(circle_.valueAt(now), target, now, hoverDuration);
    frames_.start();
}

void NotchWingButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintFace(painter, entrance());
}

void NotchWingButton::paintFace(QPainter& painter, double appeared) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The entrance scales from 0.6 up: `appeared` 0 gives 0.6, 0.5 gives 0.8 and 1 gives 1, each
    // times the press scale, so fully in and pressed draws 0.88.
    const double size = scale() * (entranceScale + (1 - entranceScale) * appeared);
    // Multiplies the painter's opacity rather than setting it, so a fade applied by the caller
    // still applies.
    painter.setOpacity(painter.opacity() * appeared);
    // Moving the origin to the centre before scaling makes the button shrink and grow about its
    // middle.
    painter.translate(QRectF(rect()).center());
    painter.scale(size, size);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgbF(1, 1, 1, float(circleOpacity())));
    painter.drawEllipse(QPointF(0, 0), circleDiameter / 2, circleDiameter / 2);
    const double ratio = painter.device()->devicePixelRatioF();
    // The symbol is rendered in device pixels, rounded: 11 points at ratio 2 is 22 pixels, and at
    // 1.5 it is 17. It is then tagged with the ratio so it measures 11 points again.
    QImage symbol = platform::ui::SymbolImage::render(symbol_, tint_, int(symbolPixels * ratio + 0.5));
    symbol.setDevicePixelRatio(ratio);
    const QSizeF symbolSize = symbol.deviceIndependentSize();
    painter.drawImage(QPointF(-symbolSize.width() / 2, -symbolSize.height() / 2), symbol);
    painter.restore();
}

void NotchWingButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    // The tick plays only when the pointer goes from outside to inside, and only if haptics were
    // given.
    if (!hovering_ && haptics_) haptics_->performAlignment();
    hovering_ = true;
    updateCircle();
}

void NotchWingButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    hovering_ = false;
    updateCircle();
}

void NotchWingButton::showEvent(QShowEvent* event) {
    QAbstractButton::showEvent(event);
    const double now = frames_.now();
    // Every show starts the entrance again from 0; a hide does not reset it.
    entrance_ = OverlayTransition::easeOut(0, 1, now, entranceDuration);
    frames_.start();
}

void NotchWingButton::hideEvent(QHideEvent* event) {
    QAbstractButton::hideEvent(event);
    // Shown again, it starts unhovered and unpressed, as a new button would.
    hovering_ = false;
    scale_ = OverlayTransition::still(1);
    circle_ = OverlayTransition::still(emphasised_ ? 0.2 : 0.1);
    frames_.stop();
}

}  // namespace quenly
