#pragma once

#include "app/ui/AppTheme.hpp"

#include <QAbstractButton>

#include <functional>
#include <memory>

namespace platform::ui {
class HapticFeedback;
}

namespace quenly {

// A control of the recording overlay: its whole frame takes clicks; a highlight shows while
// the pointer is inside, and entering plays a haptic tick; the title dims while pressed.
class OverlayControlButton final : public QAbstractButton {
public:
    OverlayControlButton(std::shared_ptr<platform::ui::HapticFeedback> haptics, QWidget* parent = nullptr);

    void setCopy(const QString& title, const QString& accessibilityLabel, int lineLimit);
    void setSurface(const AppTheme::OverlaySurface& surface);
    bool isPointerInside() const { return pointerInside_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    std::shared_ptr<platform::ui::HapticFeedback> haptics_;
    const AppTheme::OverlaySurface* surface_ = &AppTheme::OverlaySurface::dark();
    int lineLimit_ = 1;
    bool pointerInside_ = false;
};

}  // namespace quenly
