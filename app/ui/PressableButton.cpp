/*
 * Builds the shared pressable look from two animated values. fill_ moves toward 1 when the style
 * wants a fill for the current hover, press and selection; border_ moves toward 1 while the button
 * is selected. updateLook recomputes both targets and runs on press, release, entering, leaving,
 * selection and enabled changes. paintEvent layers the background, the subclass's label, the
 * border and the focus ring inside shape().
 */
#include "app/ui/PressableButton.hpp"

#include "app/ui/AccessibleElement.hpp"
#include "app/ui/PaletteFocusRing.hpp"
#include "app/ui/ThemeEnvironment.hpp"

#include <QPainter>

namespace quenly {

PressableButton::PressableButton(double radius, QSize shapeSize, QWidget* parent)
    : QAbstractButton(parent),
      radius_(radius),
      shapeSize_(shapeSize),
      fill_(AppTheme::Motion::hover, 0, [this] { update(); }),
      border_(AppTheme::Motion::hover, 0, [this] { update(); }) {
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    AccessibleElement::selectable(*this);
    connect(this, &QAbstractButton::pressed, this, [this] { updateLook(); });
    connect(this, &QAbstractButton::released, this, [this] { updateLook(); });
}

QRectF PressableButton::shape() const {
    // Insets by focusMargin on every side: a 40×30 widget gives a 36×26 shape at (2, 2).
    return QRectF(rect()).adjusted(focusMargin, focusMargin, -focusMargin, -focusMargin);
}

void PressableButton::setSelected(bool selected) {
    // A repeated value returns early, so accessibility is not told again and no repaint is queued.
    if (selected == isSelected_) return;
    isSelected_ = selected;
    AccessibleElement::setSelected(*this, selected);
    updateLook();
}

QSize PressableButton::sizeHint() const {
    return shapeSize_ + QSize(2 * focusMargin, 2 * focusMargin);
}

void PressableButton::setShapeSize(QSize size) {
    shapeSize_ = size;
    updateGeometry();
}

void PressableButton::finishAnimations() {
    fill_.finish();
    border_.finish();
}

bool PressableButton::hitButton(const QPoint& position) const { return shape().contains(position); }

MainPressableButtonStyle PressableButton::style() const {
    // Hover counts only while showsHover allows it, so a disabled button ignores the pointer by
    // default.
    return MainPressableButtonStyle{ThemeEnvironment::of(this), isHovering_ && showsHover(), isSelected_, radius_};
}

void PressableButton::updateLook() {
    fill_.setTarget(style().showsFill(isDown()) ? 1 : 0);
    border_.setTarget(isSelected_ ? 1 : 0);
    update();
}

void PressableButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = shape();
    const MainPressableButtonStyle look = style();
    // While the button is held down the fill is drawn at full strength at once, without waiting
    // for the animation.
    look.paintBackground(painter, area, isDown(), isDown() ? 1.0 : fill_.value());
    // save and restore keep the label's pen, font or clip from reaching the border and focus ring.
    painter.save();
    paintLabel(painter, area);
    painter.restore();
    MainPressableButtonStyle bordered = look;
    // The border stays drawn while border_ is still above 0, so deselecting fades it out instead
    // of cutting it off.
    bordered.isSelected = isSelected_ || border_.value() > 0;
    bordered.paintBorder(painter, area, border_.value());
    paintPaletteFocusRing(painter, area, look.theme, radius_, showsFocusRing(*this) ? 1 : 0);
}

void PressableButton::enterEvent(QEnterEvent* event) {
    isHovering_ = true;
    updateLook();
    QAbstractButton::enterEvent(event);
}

void PressableButton::leaveEvent(QEvent* event) {
    isHovering_ = false;
    updateLook();
    QAbstractButton::leaveEvent(event);
}

bool PressableButton::event(QEvent* event) {
    // The enabled state feeds showsHover, so the targets are recomputed when it changes.
    if (event->type() == QEvent::EnabledChange) updateLook();
    return QAbstractButton::event(event);
}

}  // namespace quenly
