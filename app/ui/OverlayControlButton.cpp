/*
 * An overlay button with a hover highlight and a press fade. Enter, leave, press and release each
 * start a fade towards a target, and frames_ repaints while either fade runs. Hiding the button
 * resets both fades.
 */
#include "app/ui/OverlayControlButton.hpp"

#include "platform/ui/HapticFeedback.hpp"
#include "platform/ui/TextFitting.hpp"

#include <QPainter>

namespace quenly {

namespace {

constexpr double pressedTitleOpacity = 0.55;
constexpr double minimumTitleScale = 0.9;

}  // namespace

OverlayControlButton::OverlayControlButton(FrameClock& clock, std::shared_ptr<platform::ui::HapticFeedback> haptics,
                                           QWidget* parent)
    : QAbstractButton(parent),
      haptics_(std::move(haptics)),
      frames_(clock, *this,
              [this](double now) { return highlight_.isRunning(now) || title_.isRunning(now); }) {
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
    // A press dims the title to 0.55, and release restores it to full.
    QObject::connect(this, &QAbstractButton::pressed, [this] { fade(title_, pressedTitleOpacity); });
    QObject::connect(this, &QAbstractButton::released, [this] { fade(title_, 1); });
}

void OverlayControlButton::setCopy(const QString& title, const QString& accessibilityLabel, int lineLimit) {
    if (text() == title && accessibleName() == accessibilityLabel && lineLimit_ == lineLimit) return;
    setText(title);
    setAccessibleName(accessibilityLabel);
    lineLimit_ = lineLimit;
    update();
}

void OverlayControlButton::setSurface(const AppTheme::OverlaySurface& surface) {
    // Compares by address and stores the pointer, so the surface must outlive the button;
    // paintEvent reads through it.
    if (surface_ == &surface) return;
    surface_ = &surface;
    update();
}

void OverlayControlButton::setLayerOpacity(double opacity) {
    if (layerOpacity_ == opacity) return;
    layerOpacity_ = opacity;
    update();
}

double OverlayControlButton::highlightOpacity() const { return highlight_.valueAt(frames_.now()); }

double OverlayControlButton::titleOpacity() const { return title_.valueAt(frames_.now()); }

void OverlayControlButton::fade(OverlayTransition& transition, double to) {
    const double now = frames_.now();
    // A fade already heading to this target is left alone, so repeated events do not restart it.
    if (transition.to == to) return;
    // Starts from the current value, so a reversal mid-fade does not jump: a highlight at 0.4 when
    // the pointer leaves eases from 0.4 down to 0.
    transition = OverlayTransition::easeOut(transition.valueAt(now), to, now, fadeDuration);
    frames_.start();
}

void OverlayControlButton::enterEvent(QEnterEvent* event) {
    // The haptic fires only when the pointer newly enters, not on repeated enter events.
    if (!pointerInside_ && haptics_) haptics_->performAlignment();
    pointerInside_ = true;
    fade(highlight_, 1);
    QAbstractButton::enterEvent(event);
}

void OverlayControlButton::leaveEvent(QEvent* event) {
    pointerInside_ = false;
    fade(highlight_, 0);
    QAbstractButton::leaveEvent(event);
}

void OverlayControlButton::hideEvent(QHideEvent* event) {
    // A button shown again starts unhovered, as a rebuilt one would.
    pointerInside_ = false;
    highlight_ = OverlayTransition::still(0);
    title_ = OverlayTransition::still(1);
    frames_.stop();
    QAbstractButton::hideEvent(event);
}

void OverlayControlButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Both layers scale by layerOpacity_; a pressed title in a layer at 0.5 draws at 0.5 × 0.55 =
    // 0.275.
    painter.setOpacity(layerOpacity_ * highlightOpacity());
    painter.fillRect(rect(), surface_->controlHighlight);
    QFont font = painter.font();
    font.setPixelSize(12);
    font.setWeight(QFont::DemiBold);
    // The text gets a 2-pixel inset on each side.
    const QRectF area = QRectF(rect()).adjusted(2, 0, -2, 0);
    painter.setOpacity(layerOpacity_ * titleOpacity());
    painter.setPen(surface_->slotText);
    using platform::ui::TextFitting;
    // The title is fitted to lineLimit_ lines within the inset width, shrinking to no less than
    // 0.9 of its 12-pixel size.
    TextFitting::draw(painter, TextFitting::fit(text(), font, area.width(), lineLimit_, minimumTitleScale), area,
                      Qt::AlignHCenter);
}

}  // namespace quenly
