#pragma once

#include "app/WeeklyUsage.hpp"
#include "app/ui/AccessibleElement.hpp"
#include "app/ui/AnimatedValue.hpp"

#include <QPainterPath>
#include <QPointF>
#include <QPen>
#include <QRegion>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quenly {

// The dashboard's words-per-day chart, drawn by hand: this week's words as bars, last week's
// as a dashed monotone line with a point per day, a value axis at the leading edge and the
// weekday labels below. The pointer over a day's band rules it and dims the other bars.
class WeeklyUsageChart : public QWidget {
public:
    static constexpr double barShare = 0.46;

    explicit WeeklyUsageChart(std::vector<WeeklyUsageDay> days, QWidget* parent = nullptr);

    // New counts; the pointer's day stays.
    void setDays(std::vector<WeeklyUsageDay> days);

    // Axis marks: steps of 1, 2 or 5 times a power of ten, the fewest marks above 4 avoided;
    // an all-zero week gets 0 and 1.
    static std::vector<double> axisMarks(double maximum);
    // Fritsch–Carlson tangents: the curve through the points never overshoots them.
    static std::vector<double> monotoneTangents(const std::vector<QPointF>& points);
    // Last week's line through two or more points, and the outline of its dashed 1.5-point stroke.
    static QPainterPath lastWeekCurve(const std::vector<QPointF>& points);
    static QPainterPath dashedOutline(const QPainterPath& curve);
    static QPen dashedPen(const QColor& color);

    const std::optional<std::string>& hoveredWeekday() const { return hoveredWeekday_; }
    // Stores only a change; each store tells `onHoverChange`.
    void setHoveredWeekday(const std::optional<std::string>& weekday);
    // The plot area in the chart's coordinates.
    QRectF plotArea() const;
    // The day's band of the plot area.
    QRectF band(int index) const;
    // How far the marks have grown (0 before the entrance, 1 after it).
    void setGrowth(double growth);
    // This week's bars, then last week's points, with the real counts whatever the growth.
    std::vector<AccessibleElement::Drawn> accessibleMarks() const;

    std::function<void(const std::optional<std::string>&)> onHoverChange;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    // The day's bar at `words`, as it is drawn.
    QRectF bar(int index, std::int64_t words) const;
    bool onlyBarsMoved(const std::vector<WeeklyUsageDay>& before) const;
    QRegion movedBars(const std::vector<WeeklyUsageDay>& before) const;
    double axisMaximum() const;
    double yOf(double value) const;

    // Kept while last week's points stay: stroking the dashes costs more than the rest of the chart.
    const QPainterPath& lastWeekOutline(const std::vector<QPointF>& points);

    std::vector<WeeklyUsageDay> days_;
    std::vector<QPointF> outlinedPoints_;
    QPainterPath lastWeekOutline_;
    std::vector<double> marks_;
    // The whole-number marks' labels, formatted when the marks change.
    std::vector<QString> markLabels_;
    std::optional<std::string> hoveredWeekday_;
    AnimatedValue hover_;
    double growth_ = 1;
};

}  // namespace quenly
