#pragma once

#include <QAbstractButton>
#include <QColor>

#include <memory>
#include <string>

namespace platform::ui {
class HapticFeedback;
}

namespace quenly {

// A control on a wing of the notch bubble: a symbol on a faint circle; its whole slot takes
// clicks; entering plays a haptic tick; it shrinks a little while pressed.
class NotchWingButton final : public QAbstractButton {
public:
    static constexpr double pressedScale = 0.88;

    NotchWingButton(std::shared_ptr<platform::ui::HapticFeedback> haptics, QWidget* parent = nullptr);

    void configure(const std::string& symbol, const QString& accessibilityLabel, const QColor& tint,
                   bool isEmphasised);
    bool isHovering() const { return hovering_; }
    double scale() const { return isDown() ? pressedScale : 1; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    std::shared_ptr<platform::ui::HapticFeedback> haptics_;
    std::string symbol_;
    QColor tint_ = Qt::white;
    bool emphasised_ = false;
    bool hovering_ = false;
};

}  // namespace quenly
