#pragma once

#include "app/ui/AnimatedValue.hpp"
#include "app/ui/MainPressableButtonStyle.hpp"

#include <QAbstractButton>

namespace quenly {

// A plain button of the main window with the shared pressable look: hover, press and
// selection fills, the selection border and the palette focus ring. The button's shape lies
// 2 points inside the widget, which leaves the ring its room; only the shape takes clicks.
class PressableButton : public QAbstractButton {
public:
    static constexpr int focusMargin = 2;

    PressableButton(double radius, QSize shapeSize, QWidget* parent = nullptr);

    QRectF shape() const;
    bool isSelected() const { return isSelected_; }
    void setSelected(bool selected);
    bool isHovering() const { return isHovering_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // Ends running hover and selection animations (tests).
    void finishAnimations();

protected:
    // Draws the label inside the shape, over the state fill and under the border.
    virtual void paintLabel(QPainter& painter, const QRectF& shape) = 0;
    // Disabled buttons show no hover.
    virtual bool showsHover() const { return isEnabled(); }

    bool hitButton(const QPoint& position) const override;
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool event(QEvent* event) override;
    void setShapeSize(QSize size);

private:
    MainPressableButtonStyle style() const;
    void updateLook();

    double radius_;
    QSize shapeSize_;
    bool isSelected_ = false;
    bool isHovering_ = false;
    AnimatedValue fill_;
    AnimatedValue border_;
};

}  // namespace quenly
