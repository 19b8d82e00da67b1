#pragma once

#include "app/OverlayTransition.hpp"
#include "app/ui/OverlayTransitionFrames.hpp"

#include <QAbstractButton>
#include <QColor>

#include <memory>
#include <string>

class QPainter;

namespace platform::ui {
class HapticFeedback;
}

namespace quenly {

class FrameClock;

// A control on a wing of the notch bubble: a symbol on a faint circle; its whole slot takes
// clicks; entering plays a haptic tick and brightens the circle; it springs a little smaller
// while pressed and grows in from 0.6 as it fades in when shown (its view shrinks and fades
// it away again with `paintFace`). The motion runs on the frame clock.
class NotchWingButton final : public QAbstractButton {
public:
    static constexpr double pressedScale = 0.88;
    // Of the fade and scale it enters and leaves with.
    static constexpr double entranceDuration = 0.2;

    NotchWingButton(FrameClock& clock, std::shared_ptr<platform::ui::HapticFeedback> haptics,
                    QWidget* parent = nullptr);

    void configure(const std::string& symbol, const QString& accessibilityLabel, const QColor& tint,
                   bool isEmphasised);
    bool isHovering() const { return hovering_; }
    // The pressed scale, the circle's opacity and the entrance (0 to 1) drawn now.
    double scale() const;
    double circleOpacity() const;
    double entrance() const;
    // The button as drawn `appeared` of the way in (0 to 1), in its own coordinates.
    void paintFace(QPainter& painter, double appeared) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void press(bool down);
    void updateCircle();

    std::shared_ptr<platform::ui::HapticFeedback> haptics_;
    std::string symbol_;
    QColor tint_ = Qt::white;
    bool emphasised_ = false;
    bool hovering_ = false;
    OverlayTransition scale_ = OverlayTransition::still(1);
    OverlayTransition circle_ = OverlayTransition::still(0.1);
    OverlayTransition entrance_ = OverlayTransition::still(1);
    OverlayTransitionFrames frames_;
};

}  // namespace quenly
