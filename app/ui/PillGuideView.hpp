#pragma once

#include "app/Domain.hpp"
#include "app/PillGuideModel.hpp"
#include "app/SpringAnimation.hpp"

#include <QPainterPath>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

namespace quenly {

class FrameClock;

// The guide spots over the screen while the pill is arranged: a white dot on every guide, and
// on the active one a dot in the palette's gradient inside an outline of the expanded pill.
// A spot's change of state springs on the frame clock. It takes no pointer events.
class PillGuideView final : public QWidget {
public:
    static constexpr Spring spring{0.25, 0.7};
    static constexpr double outlineRadius = 14;

    PillGuideView(PillGuideModel& model, WaveformPalette palette, FrameClock& clock,
                  std::function<bool()> reducesMotion, QWidget* parent = nullptr);
    ~PillGuideView() override;

    // The area one spot paints, outline and shadow included.
    QRect spotRect(std::size_t index) const;

    // Without a compositor a window over the whole screen would hide it: the spots are then
    // drawn solid, without shadows or springs, and the window is cut to them, as `onChange`
    // hears whenever they change.
    void setDrawsOpaque(bool opaque);
    void setDrawnShapeChanged(std::function<void(const QPainterPath&)> onChange);
    QPainterPath drawnShape() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuildSpots(const std::vector<platform::ui::Point>& points);
    void activate(const std::optional<std::size_t>& active);
    void paintSpot(QPainter& painter, std::size_t index) const;
    void paintOpaqueSpot(QPainter& painter, std::size_t index) const;
    QRectF outlineOf(std::size_t index, double scale) const;
    void sendDrawnShape();

    PillGuideModel& model_;
    WaveformPalette palette_;
    FrameClock& clock_;
    std::function<bool()> reducesMotion_;
    std::vector<std::unique_ptr<SpringAnimation>> activity_;
    bool drawsOpaque_ = false;
    std::function<void(const QPainterPath&)> drawnShapeChanged_;
    std::vector<platform::runtime::Subscription> subscriptions_;
};

}  // namespace quenly
