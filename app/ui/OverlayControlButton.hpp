#pragma once

#include "app/OverlayTransition.hpp"
#include "app/ui/AppTheme.hpp"
#include "app/ui/OverlayTransitionFrames.hpp"

#include <QAbstractButton>

#include <functional>
#include <memory>

namespace platform::ui {
class HapticFeedback;
}

namespace quenly {

class FrameClock;

// A control of the recording overlay: its whole frame takes clicks; a highlight fades in while
// the pointer is inside, and entering plays a haptic tick; the title dims while pressed. Both
// fades run on the frame clock.
class OverlayControlButton final : public QAbstractButton {
public:
    static constexpr double fadeDuration = 0.11;

    OverlayControlButton(FrameClock& clock, std::shared_ptr<platform::ui::HapticFeedback> haptics,
                         QWidget* parent = nullptr);

    void setCopy(const QString& title, const QString& accessibilityLabel, int lineLimit);
    void setSurface(const AppTheme::OverlaySurface& surface);
    // The opacity of the layer the button lies in, which the overlay fades.
    void setLayerOpacity(double opacity);
    bool isPointerInside() const { return pointerInside_; }
    // The highlight's and the title's opacity drawn now.
    double highlightOpacity() const;
    double titleOpacity() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void fade(OverlayTransition& transition, double to);

    std::shared_ptr<platform::ui::HapticFeedback> haptics_;
    const AppTheme::OverlaySurface* surface_ = &AppTheme::OverlaySurface::dark();
    int lineLimit_ = 1;
    bool pointerInside_ = false;
    double layerOpacity_ = 1;
    OverlayTransition highlight_ = OverlayTransition::still(0);
    OverlayTransition title_ = OverlayTransition::still(1);
    OverlayTransitionFrames frames_;
};

}  // namespace quenly
