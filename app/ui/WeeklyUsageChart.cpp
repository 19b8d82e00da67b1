/*
 * Draws a week of days as this week's bars against last week's dashed curve and points, over a
 * value axis with gridlines. setDays scales the axis to the larger of the two series and repaints
 * as little as it can. Every shape comes from plotArea, then each day's band, then a bar or a y
 * position; yOf multiplies by growth_, so growth from 0 to 1 raises the bars and the curve from
 * the baseline. Mouse tracking picks the hovered day, which dims the other bars. The accessible
 * marks give each bar and point at full growth.
 */
#include "app/ui/WeeklyUsageChart.hpp"

#include "app/WordUsagePresentation.hpp"
#include "app/ui/MainSurface.hpp"
#include "app/ui/QtText.hpp"
#include "app/ui/ThemeEnvironment.hpp"
#include "platform/foundation/Locale.hpp"
#include "platform/text/NumberFormatter.hpp"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <utility>

namespace quenly {

namespace {

// Room for the value labels on the left, for the weekday labels below, and above the top gridline.
constexpr double axisWidth = 34;
constexpr double labelHeight = 18;
constexpr double topPadding = 6;
// A point symbol of 26 square points.
const double pointDiameter = 2 * std::sqrt(26 / M_PI);

}  // namespace

WeeklyUsageChart::WeeklyUsageChart(std::vector<WeeklyUsageDay> days, QWidget* parent)
    : QWidget(parent), hover_(AppTheme::Motion::hover, 0, [this] { update(); }) {
    setMouseTracking(true);
    AccessibleElement::container(*this, [this] { return accessibleMarks(); });
    setAccessibleName(QStringLiteral("Words per day, current week compared with last week"));
    setDays(std::move(days));
}

void WeeklyUsageChart::setDays(std::vector<WeeklyUsageDay> days) {
    // The previous days are kept only to find out what moved.
    std::vector<WeeklyUsageDay> before = std::exchange(days_, std::move(days));
    double maximum = 0;
    // The axis must hold both weeks, so neither a bar nor a point rises above the top mark.
    for (const auto& day : days_) maximum = std::max({maximum, double(day.currentWords), double(day.previousWords)});
    auto marks = axisMarks(maximum);
    if (marks == marks_) {
        // Only the bars that moved are drawn again when nothing else on the chart did.
        update(onlyBarsMoved(before) ? movedBars(before) : rect());
        return;
    }
    update();
    marks_ = std::move(marks);
    const platform::text::NumberFormatter numbers(platform::foundation::Locale::currentIdentifier());
    markLabels_.clear();
    for (const double mark : marks_)
        markLabels_.push_back(mark == std::floor(mark) ? qtText(numbers.compactShort(mark)) : QString());
}

bool WeeklyUsageChart::onlyBarsMoved(const std::vector<WeeklyUsageDay>& before) const {
    if (before.size() != days_.size()) return false;
    for (std::size_t i = 0; i < days_.size(); ++i) {
        if (before[i].previousWords != days_[i].previousWords || before[i].weekdayLabel != days_[i].weekdayLabel)
            return false;
    }
    return true;
}

QRegion WeeklyUsageChart::movedBars(const std::vector<WeeklyUsageDay>& before) const {
    QRegion moved;
    for (std::size_t i = 0; i < days_.size(); ++i) {
        // Each moved bar repaints the union of its old and new rectangles, so a bar that shrank
        // clears its old top.
        if (before[i].currentWords == days_[i].currentWords) continue;
        const int index = static_cast<int>(i);
        // A pixel around each for the antialiased edges.
        const QRectF both = bar(index, before[i].currentWords).united(bar(index, days_[i].currentWords));
        moved += both.toAlignedRect().adjusted(-1, -1, 1, 1);
    }
    return moved;
}

std::vector<double> WeeklyUsageChart::axisMarks(double maximum) {
    // An empty, zero or NaN maximum still yields an axis, from 0 to 1.
    if (!(maximum > 0)) return {0, 1};
    double step = std::pow(10, std::floor(std::log10(maximum / 4)));
    for (const double factor : {1.0, 2.0, 5.0, 10.0}) {
        // Picks the smallest of 1, 2, 5 and 10 times the power of ten that needs at most four
        // steps; the factor 10 always qualifies. For 1234: the power is 100, 1234 / 100 gives 13
        // steps, 1234 / 200 gives 7, and 1234 / 500 gives 3, so the step is 500. The small
        // subtraction stops a floating-point error from adding a step when the maximum is an exact
        // multiple.
        if (std::ceil(maximum / (step * factor) - 1e-9) <= 4) {
            step *= factor;
            break;
        }
    }
    std::vector<double> marks;
    const int count = static_cast<int>(std::ceil(maximum / step - 1e-9));
    // Marks run from 0 up to the first multiple at or above the maximum (0, 500, 1000, 1500 for
    // 1234), so there are always at least two and the last is the axis top.
    for (int i = 0; i <= count; ++i) marks.push_back(i * step);
    return marks;
}

std::vector<double> WeeklyUsageChart::monotoneTangents(const std::vector<QPointF>& points) {
    const std::size_t n = points.size();
    std::vector<double> tangents(n, 0);
    if (n < 2) return tangents;
    std::vector<double> slopes(n - 1);
    for (std::size_t i = 0; i + 1 < n; ++i) {
        slopes[i] = (points[i + 1].y() - points[i].y()) / (points[i + 1].x() - points[i].x());
    }
    tangents[0] = slopes[0];
    tangents[n - 1] = slopes[n - 2];
    for (std::size_t i = 1; i + 1 < n; ++i) {
        // A point between a rise and a fall, or next to a flat segment, gets a zero tangent, so
        // the curve peaks exactly at the point; otherwise it takes the mean of its two
        // neighbouring slopes.
        tangents[i] = slopes[i - 1] * slopes[i] <= 0 ? 0 : (slopes[i - 1] + slopes[i]) / 2;
    }
    for (std::size_t i = 0; i + 1 < n; ++i) {
        if (slopes[i] == 0) {
            tangents[i] = tangents[i + 1] = 0;
            continue;
        }
        const double a = tangents[i] / slopes[i], b = tangents[i + 1] / slopes[i];
        const double h = a * a + b * b;
        // Tangents more than three times a segment's slope, taken together, are pulled back onto
        // that bound so the curve cannot overshoot between points. With slopes 1 then 10, the
        // middle tangent is 5.5, and a = 1, b = 5.5 give h = 31.25; t = 0.54 scales the tangents
        // to 0.54 and 2.95.
        if (h > 9) {
            const double t = 3 / std::sqrt(h);
            tangents[i] = t * a * slopes[i];
            tangents[i + 1] = t * b * slopes[i];
        }
    }
    return tangents;
}

void WeeklyUsageChart::setHoveredWeekday(const std::optional<std::string>& weekday) {
    if (weekday == hoveredWeekday_) return;
    hoveredWeekday_ = weekday;
    // The hover animation runs towards 1 while any day is hovered and back to 0 when none is; the
    // callback hears each change once.
    hover_.setTarget(weekday ? 1 : 0);
    if (onHoverChange) onHoverChange(weekday);
    update();
}

void WeeklyUsageChart::setGrowth(double growth) {
    growth_ = growth;
    update();
}

QRectF WeeklyUsageChart::plotArea() const {
    return QRectF(axisWidth, topPadding, std::max(0.0, width() - axisWidth), std::max(0.0, height() - topPadding - labelHeight));
}

QRectF WeeklyUsageChart::band(int index) const {
    const QRectF plot = plotArea();
    // With no days each band has zero width instead of dividing by zero.
    const double width = days_.empty() ? 0 : plot.width() / static_cast<double>(days_.size());
    return QRectF(plot.left() + index * width, plot.top(), width, plot.height());
}

QRectF WeeklyUsageChart::bar(int index, std::int64_t words) const {
    const QRectF area = band(index);
    const double top = yOf(static_cast<double>(words));
    const double barWidth = area.width() * barShare;
    return QRectF(area.center().x() - barWidth / 2, top, barWidth, plotArea().bottom() - top);
}

// The last mark is the top of the axis; axisMarks never returns fewer than two marks.
double WeeklyUsageChart::axisMaximum() const { return marks_.back(); }

double WeeklyUsageChart::yOf(double value) const {
    const QRectF plot = plotArea();
    // Negative values sit on the baseline. With an axis top of 1500, a value of 750, growth 1 and
    // a 200-high plot whose bottom is at 206, y is 106.
    return plot.bottom() - std::max(0.0, value) * growth_ / axisMaximum() * plot.height();
}

void WeeklyUsageChart::mouseMoveEvent(QMouseEvent* event) {
    const QPointF at = event->position();
    if (!plotArea().contains(at)) {
        setHoveredWeekday(std::nullopt);
        return;
    }
    for (std::size_t i = 0; i < days_.size(); ++i) {
        // The first band containing the point names the hovered day.
        if (band(static_cast<int>(i)).contains(at)) return setHoveredWeekday(days_[i].weekdayLabel);
    }
    setHoveredWeekday(std::nullopt);
}

void WeeklyUsageChart::leaveEvent(QEvent*) { setHoveredWeekday(std::nullopt); }

void WeeklyUsageChart::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const MainWindowTheme theme = ThemeEnvironment::of(this);
    const QRectF plot = plotArea();
    // A new count exposes a bar or two: what lies outside is not laid out or drawn at all.
    const QRectF exposed = QRectF(event->rect()).adjusted(-2, -2, 2, 2);

    // Grid lines with whole-number labels on the value axis.
    painter.setFont(textFont(TextStyle::caption));
    for (std::size_t i = 0; i < marks_.size(); ++i) {
        const double mark = marks_[i];
        // Rounding and adding half a pixel centres each one-pixel line on a pixel row, so
        // gridlines stay sharp; every line is drawn, but labels are skipped when fractional or
        // outside the exposed area.
        const double y = std::round(plot.bottom() - mark / axisMaximum() * plot.height()) + 0.5;
        painter.setPen(QPen(theme.hairline(), 1));
        painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
        const QRectF label(0, y - 8, axisWidth - 6, 16);
        if (mark != std::floor(mark) || !exposed.intersects(label)) continue;
        painter.setPen(theme.tertiaryLabelColor());
        painter.drawText(label, Qt::AlignRight | Qt::AlignVCenter, markLabels_[i]);
    }

    // The hover rule stands behind every mark.
    int hovered = -1;
    for (std::size_t i = 0; i < days_.size(); ++i)
        if (hoveredWeekday_ && days_[i].weekdayLabel == *hoveredWeekday_) hovered = static_cast<int>(i);
    if (hovered >= 0) {
        QColor rule = theme.baseColor();
        rule.setAlphaF(rule.alphaF() * (theme.isDark() ? 0.5 : 0.4));
        const double x = std::round(band(hovered).center().x()) + 0.5;
        painter.setPen(QPen(rule, 1));
        painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
    }

    // This week's bars.
    for (std::size_t i = 0; i < days_.size(); ++i) {
        const QRectF bar = this->bar(static_cast<int>(i), days_[i].currentWords);
        // Zero-height bars, such as every bar at growth 0, are skipped along with those outside
        // the exposed area.
        if (bar.height() <= 0 || !exposed.intersects(bar)) continue;
        painter.save();
        // At full hover, every bar but the hovered one drops to 40% opacity.
        if (hovered >= 0 && static_cast<int>(i) != hovered) painter.setOpacity(1 - 0.6 * hover_.value());
        // The corner radius never exceeds half the height, so short bars round off instead of
        // deforming.
        painter.fillPath(roundedShape(bar, std::min(4.0, bar.height() / 2)), theme.chartPrimaryGradient(bar.top(), bar.bottom()));
        painter.restore();
    }

    // Last week's dashed line and points.
    std::vector<QPointF> points;
    for (std::size_t i = 0; i < days_.size(); ++i) {
        points.emplace_back(band(static_cast<int>(i)).center().x(), yOf(static_cast<double>(days_[i].previousWords)));
    }
    const QColor secondary = theme.secondaryLabelColor();
    // The dashes are filled as the outline of the dashed stroke, which is cached for as long as
    // the points stay the same.
    if (points.size() > 1) painter.fillPath(lastWeekOutline(points), secondary);
    painter.setPen(Qt::NoPen);
    painter.setBrush(secondary);
    const QPointF radius(pointDiameter / 2, pointDiameter / 2);
    for (const auto& point : points) {
        if (exposed.intersects(QRectF(point - radius, point + radius))) painter.drawEllipse(point, radius.x(), radius.y());
    }

    // Weekday labels, whose text may reach past its day's band.
    if (!exposed.intersects(QRectF(0, plot.bottom() + 2, width(), labelHeight - 2))) return;
    painter.setPen(theme.secondaryLabelColor());
    for (std::size_t i = 0; i < days_.size(); ++i) {
        const QRectF area = band(static_cast<int>(i));
        painter.drawText(QRectF(area.left(), plot.bottom() + 2, area.width(), labelHeight - 2), Qt::AlignCenter,
                         qtText(days_[i].weekdayLabel));
    }
}

// Each segment is a cubic whose control points lie a third of the way along, set by the end
// tangents; the points must not be empty.
QPainterPath WeeklyUsageChart::lastWeekCurve(const std::vector<QPointF>& points) {
    const auto tangents = monotoneTangents(points);
    QPainterPath line(points[0]);
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
        const double dx = (points[i + 1].x() - points[i].x()) / 3;
        line.cubicTo(QPointF(points[i].x() + dx, points[i].y() + tangents[i] * dx),
                     QPointF(points[i + 1].x() - dx, points[i + 1].y() - tangents[i + 1] * dx), points[i + 1]);
    }
    return line;
}

QPen WeeklyUsageChart::dashedPen(const QColor& color) {
    QPen dashed(color, 1.5);
    // A dash pattern is measured in pen widths, so at width 1.5 these give 4-point dashes with
    // 3-point gaps.
    dashed.setDashPattern({4 / 1.5, 3 / 1.5});
    return dashed;
}

QPainterPath WeeklyUsageChart::dashedOutline(const QPainterPath& curve) {
    // Only the pen's width and dashes shape the outline; its colour plays no part.
    QPainterPathStroker stroker(dashedPen(Qt::black));
    return stroker.createStroke(curve);
}

const QPainterPath& WeeklyUsageChart::lastWeekOutline(const std::vector<QPointF>& points) {
    // Points change with size, days or growth; the path is rebuilt only then.
    if (points != outlinedPoints_) {
        lastWeekOutline_ = dashedOutline(lastWeekCurve(points));
        outlinedPoints_ = points;
    }
    return lastWeekOutline_;
}

std::vector<AccessibleElement::Drawn> WeeklyUsageChart::accessibleMarks() const {
    std::vector<AccessibleElement::Drawn> marks;
    const QRectF plot = plotArea();
    // Positions ignore growth_, so assistive tools see each mark where it ends up even while the
    // bars are still rising.
    const auto fullY = [&](double value) { return plot.bottom() - std::max(0.0, value) / axisMaximum() * plot.height(); };
    for (std::size_t i = 0; i < days_.size(); ++i) {
        const QRectF area = band(static_cast<int>(i));
        const double barWidth = area.width() * barShare;
        const double top = fullY(static_cast<double>(days_[i].currentWords));
        marks.push_back({qtText("Current week, " + days_[i].weekdayLabel),
                         qtText(WordUsagePresentation::words(days_[i].currentWords)),
                         QRectF(area.center().x() - barWidth / 2, top, barWidth, plot.bottom() - top).toAlignedRect()});
    }
    // Last week's points follow all of this week's bars, each named by week and weekday.
    for (std::size_t i = 0; i < days_.size(); ++i) {
        const QPointF point(band(static_cast<int>(i)).center().x(), fullY(static_cast<double>(days_[i].previousWords)));
        marks.push_back({qtText("Last week, " + days_[i].weekdayLabel),
                         qtText(WordUsagePresentation::words(days_[i].previousWords)),
                         QRectF(point.x() - pointDiameter / 2, point.y() - pointDiameter / 2, pointDiameter, pointDiameter)
                             .toAlignedRect()});
    }
    return marks;
}

}  // namespace quenly
