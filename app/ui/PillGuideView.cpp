/*
 * Draws the guide spots from the shared model: subscriptions to its points, active index and glass
 * size build one spring per spot, retarget the springs and repaint. In translucent mode each
 * spring's value drives the drawing: the outline scales up, the dot grows and crossfades from
 * white to the gradient, and a soft shadow sits under it. In opaque mode spring values are
 * ignored, each spot is drawn solid at its target state, and the union of drawn pixels is reported
 * as a path so the window can be cut to it. Repaints are limited to each spot's rect.
 */
#include "app/ui/PillGuideView.hpp"

#include "app/ui/MainWindowTheme.hpp"
#include "platform/ui/Appearance.hpp"
#include "platform/ui/ContinuousCorners.hpp"

#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>
#include <QRadialGradient>

#include <algorithm>

namespace quenly {

using platform::ui::ContinuousCorners;

namespace {

// Dot diameters in points: 6 on an inactive guide, 9 on the active one.
constexpr double inactiveDot = 6;
constexpr double activeDot = 9;
// The shadow spreads 2 points beyond the dot's edge.
constexpr double shadowRadius = 2;
// Stroke width of the translucent outline; the opaque outline uses 2 instead.
constexpr double outlineWidth = 1.5;
// The outline's size at activity 0, so it grows from 92% to full size as the spring reaches 1.
constexpr double inactiveScale = 0.92;

// Scales the colour's own alpha rather than replacing it: a colour at alpha 0.5 with 0.08 becomes
// 0.04.
QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(float(color.alphaF() * alpha));
    return color;
}

}  // namespace

PillGuideView::PillGuideView(PillGuideModel& model, WaveformPalette palette, FrameClock& clock,
                             std::function<bool()> reducesMotion, QWidget* parent)
    : QWidget(parent), model_(model), palette_(palette), clock_(clock), reducesMotion_(std::move(reducesMotion)) {
    // Clicks pass through to whatever lies under the guides.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    // Both this and the active index send their current value at once, so springs exist and are
    // targeted before the first paint; points come first so activate finds springs to retarget.
    subscriptions_.push_back(model_.points.subscribe(
        [this](const std::vector<platform::ui::Point>& points) { rebuildSpots(points); }, {.sendCurrentValue = true}));
    subscriptions_.push_back(model_.activeIndex.subscribe(
        [this](const std::optional<std::size_t>& active) { activate(active); }, {.sendCurrentValue = true}));
    subscriptions_.push_back(model_.glassSize.subscribe([this](const platform::ui::Size&) {
        // Queued for the same reason as in rebuildSpots, so the shape is computed from the new
        // glass size.
        QMetaObject::invokeMethod(this, [this] { sendDrawnShape(); }, Qt::QueuedConnection);
        update();
    }));
}

PillGuideView::~PillGuideView() = default;

void PillGuideView::rebuildSpots(const std::vector<platform::ui::Point>& points) {
    // Every spot gets a fresh spring starting at 0, so all spots begin inactive after the points
    // change.
    activity_.clear();
    for (std::size_t index = 0; index < points.size(); ++index) {
        // Each spring's tick repaints only its own spot's rect, keyed by the captured index.
        activity_.push_back(std::make_unique<SpringAnimation>(clock_, spring, 0.0, reducesMotion_,
                                                              [this, index] { update(spotRect(index)); }));
    }
    // Told before the model holds them: the shape follows on the next turn.
    QMetaObject::invokeMethod(this, [this] { sendDrawnShape(); }, Qt::QueuedConnection);
    update();
}

void PillGuideView::activate(const std::optional<std::size_t>& active) {
    // Comparing with the optional is true only when it holds this index, so an empty optional, or
    // an index past the last spot, leaves every spot inactive.
    for (std::size_t index = 0; index < activity_.size(); ++index) activity_[index]->setTarget(index == active ? 1 : 0);
    // The opaque form draws targets, not spring values, so its shape and repaint change at once;
    // in translucent mode the springs' own callbacks repaint.
    sendDrawnShape();
    if (drawsOpaque_) update();
}

void PillGuideView::setDrawsOpaque(bool opaque) {
    drawsOpaque_ = opaque;
    sendDrawnShape();
    update();
}

void PillGuideView::setDrawnShapeChanged(std::function<void(const QPainterPath&)> onChange) {
    drawnShapeChanged_ = std::move(onChange);
    sendDrawnShape();
}

// The glass rectangle scaled about the spot's centre; with a 202 by 44 glass at scale 1 and a
// point at (100, 50) it is (-1, 28, 202, 44). The index must be within the points.
QRectF PillGuideView::outlineOf(std::size_t index, double scale) const {
    const auto point = model_.points.value()[index];
    const auto glass = model_.glassSize.value();
    return QRectF(point.x - glass.width * scale / 2, point.y - glass.height * scale / 2, glass.width * scale,
                  glass.height * scale);
}

QPainterPath PillGuideView::drawnShape() const {
    QPainterPath shape;
    const auto& points = model_.points.value();
    // Bounded by both sizes, since the springs and the model's points may briefly differ in count.
    for (std::size_t index = 0; index < activity_.size() && index < points.size(); ++index) {
        // The dot with its dark rim; the active spot also its outline, a ring.
        const double radius = (activity_[index]->target() > 0 ? activeDot : inactiveDot) / 2 + 1;
        shape.addEllipse(QPointF(points[index].x, points[index].y), radius, radius);
        if (activity_[index]->target() <= 0) continue;
        const QRectF outline = outlineOf(index, 1);
        // Under the path's default odd-even fill, the inner rect 2 points in hollows the outer one
        // into a 2-point ring matching paintOpaqueSpot's stroke, while a dot lying inside both
        // stays filled.
        shape.addPath(ContinuousCorners::roundedRect(outline, outlineRadius));
        shape.addPath(ContinuousCorners::roundedRect(outline.adjusted(2, 2, -2, -2), outlineRadius - 2));
    }
    return shape;
}

void PillGuideView::sendDrawnShape() {
    // Sends nothing in translucent mode or before a listener is set.
    if (drawsOpaque_ && drawnShapeChanged_) drawnShapeChanged_(drawnShape());
}

QRect PillGuideView::spotRect(std::size_t index) const {
    const auto& points = model_.points.value();
    // An index past the points gives an empty rect, so a late spring tick repaints nothing.
    if (index >= points.size()) return {};
    const auto glass = model_.glassSize.value();
    // Room for a spring's overshoot, the outline's stroke and the dot's shadow.
    const double width = std::max(glass.width * 1.05, activeDot * 1.2) + 2 * shadowRadius + 4;
    const double height = std::max(glass.height * 1.05, activeDot * 1.2) + 2 * shadowRadius + 4;
    return QRectF(points[index].x - width / 2, points[index].y - height / 2, width, height).toAlignedRect();
}

void PillGuideView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    for (std::size_t index = 0; index < activity_.size() && index < model_.points.value().size(); ++index) {
        // Skips spots outside the damaged area, which is the norm since each spring repaints only
        // its own rect.
        if (!event->region().intersects(spotRect(index))) continue;
        drawsOpaque_ ? paintOpaqueSpot(painter, index) : paintSpot(painter, index);
    }
}

// Solid form: no shadow and no spring value, only the target state, so it matches drawnShape
// exactly.
void PillGuideView::paintOpaqueSpot(QPainter& painter, std::size_t index) const {
    const auto point = model_.points.value()[index];
    const QPointF centre(point.x, point.y);
    const bool active = activity_[index]->target() > 0;
    // The scheme is read at each paint, so the colours follow the system's appearance.
    const auto scheme = platform::ui::Appearance::isDark() ? ColorScheme::dark : ColorScheme::light;
    const auto stops = paletteStops(palette_);
    QLinearGradient gradient;
    if (active) {
        const QRectF outline = outlineOf(index, 1);
        gradient = QLinearGradient(outline.topLeft(), outline.topRight());
        gradient.setColorAt(0, systemColor(stops.first, scheme));
        gradient.setColorAt(1, systemColor(stops.second, scheme));
        ContinuousCorners::strokeInside(painter, outline, outlineRadius, gradient, 2);
    }
    const double radius = (active ? activeDot : inactiveDot) / 2;
    painter.setPen(Qt::NoPen);
    // A dark rim one point wider than the dot, the same radius + 1 that drawnShape cuts.
    painter.setBrush(QColor(40, 40, 40));
    painter.drawEllipse(centre, radius + 1, radius + 1);
    const QRectF dot(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    if (active) {
        // The outline's gradient is moved onto the dot's width, so it runs from the first colour
        // to the second across the dot.
        gradient.setStart(dot.topLeft());
        gradient.setFinalStop(dot.topRight());
        painter.setBrush(gradient);
    } else {
        painter.setBrush(QColor(255, 255, 255));
    }
    painter.drawEllipse(dot);
}

void PillGuideView::paintSpot(QPainter& painter, std::size_t index) const {
    const auto point = model_.points.value()[index];
    const QPointF centre(point.x, point.y);
    // A spring may overshoot past 0 or 1: opacities use the clamped value, but scale and diameter
    // use the raw one, so at activity 1.05 the dot is 6 + 3 × 1.05 = 9.15 and the scale 0.92 +
    // 0.08 × 1.05 = 1.004.
    const double activity = activity_[index]->value();
    const double shown = std::clamp(activity, 0.0, 1.0);
    const auto scheme = platform::ui::Appearance::isDark() ? ColorScheme::dark : ColorScheme::light;
    const auto stops = paletteStops(palette_);
    const QColor first = systemColor(stops.first, scheme);
    const QColor second = systemColor(stops.second, scheme);

    if (shown > 0) {
        const auto glass = model_.glassSize.value();
        const double scale = inactiveScale + (1 - inactiveScale) * activity;
        const QRectF outline(centre.x() - glass.width * scale / 2, centre.y() - glass.height * scale / 2,
                             glass.width * scale, glass.height * scale);
        painter.setOpacity(shown);
        // A faint fill at 8% of the first colour's alpha under a gradient stroke, both faded in
        // with the spot's activity.
        painter.fillPath(ContinuousCorners::roundedRect(outline, outlineRadius * scale), withAlpha(first, 0.08));
        QLinearGradient stroke(outline.topLeft(), outline.topRight());
        stroke.setColorAt(0, first);
        stroke.setColorAt(1, second);
        ContinuousCorners::strokeInside(painter, outline, outlineRadius * scale, stroke, outlineWidth);
    }

    const double diameter = inactiveDot + (activeDot - inactiveDot) * activity;
    const QRectF dot(centre.x() - diameter / 2, centre.y() - diameter / 2, diameter, diameter);
    QRadialGradient shadow(centre, diameter / 2 + shadowRadius);
    // The stop sits at the dot's edge: for a 6-point dot the radius is 5 and the stop is 6 / 10 =
    // 0.6, which is 3 points out; inside it the shadow is solid at alpha 89 and it fades to clear
    // 2 points beyond.
    shadow.setColorAt(diameter / (diameter + 2 * shadowRadius), QColor(0, 0, 0, 89));
    shadow.setColorAt(1, QColor(0, 0, 0, 0));
    painter.setOpacity(1);
    painter.setPen(Qt::NoPen);
    painter.setBrush(shadow);
    painter.drawEllipse(centre, diameter / 2 + shadowRadius, diameter / 2 + shadowRadius);
    // The white dot and the gradient dot crossfade: at half activity both are drawn at opacity
    // 0.5.
    if (shown < 1) {
        painter.setOpacity(1 - shown);
        painter.setBrush(QColor(255, 255, 255, 191));
        painter.drawEllipse(dot);
    }
    if (shown > 0) {
        QLinearGradient fill(dot.topLeft(), dot.topRight());
        fill.setColorAt(0, first);
        fill.setColorAt(1, second);
        painter.setOpacity(shown);
        painter.setBrush(fill);
        painter.drawEllipse(dot);
    }
    // Restored so the next spot starts at full opacity.
    painter.setOpacity(1);
}

}  // namespace quenly
