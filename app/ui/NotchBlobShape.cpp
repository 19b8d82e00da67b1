/*
 * Builds the notch bubble's outline in two steps. sampleOutline walks the left side, both bottom
 * corners and the right side, recording a point about every sampleStep with its outward normal and
 * its running distance along the outline. path then pushes each sample along its normal by a
 * travelling wave weighted toward the bottom, joins the samples with quadratic curves, and flares
 * the top ends into concave shoulders. The caller can keep the path and scratch vector across
 * frames so no allocation happens once they have grown.
 */
#include "app/ui/NotchBlobShape.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quenly {

namespace {

using Sample = NotchBlobShape::Sample;

int stepsAlong(double length) {
    return std::max(1, static_cast<int>(length / NotchBlobShape::sampleStep));
}

void addLine(QPointF from, QPointF to, QPointF normal, double& distance, std::vector<Sample>& samples) {
    const double length = std::hypot(to.x() - from.x(), to.y() - from.y());
    const int steps = stepsAlong(length);
    for (int i = 0; i < steps; ++i) {
        // fraction stops short of 1; the next segment's first sample supplies this end point, and
        // sampleOutline adds the final one.
        const double fraction = double(i) / steps;
        samples.push_back({from + (to - from) * fraction, normal, distance + length * fraction});
    }
    // distance carries on across segments, so the wave runs continuously round the corners.
    distance += length;
}

// A quarter circle about `centre` from `startDegrees` turning 90° clockwise on screen.
void addCorner(QPointF centre, double radius, double startDegrees, double& distance, std::vector<Sample>& samples) {
    // A quarter circle's arc length: a radius of 10 gives about 15.7 points, so 6 samples.
    const double length = radius * std::numbers::pi / 2;
    const int steps = stepsAlong(length);
    for (int i = 0; i < steps; ++i) {
        const double fraction = double(i) / steps;
        // Starting at 180° the normal points left; moving toward 90° it turns to point down, which
        // is the bottom-left corner's sweep.
        const double angle = (startDegrees - 90 * fraction) * std::numbers::pi / 180;
        const QPointF normal(std::cos(angle), std::sin(angle));
        samples.push_back({centre + normal * radius, normal, distance + length * fraction});
    }
    distance += length;
}

// No movement in the top 35 % of the bubble, full movement from 90 % down.
double wobbleWeight(double y, double minY, double height) {
    // A smoothstep of how far down the sample lies: weight 0 down to 35 % of the height, 0.5 at
    // 62.5 % (u = 0.5), and 1 from 90 % down. The max keeps a zero height from dividing by zero.
    const double u = std::clamp(((y - minY) / std::max(height, 1.0) - 0.35) / 0.55, 0.0, 1.0);
    return u * u * (3 - 2 * u);
}

// Three sines travelling along the outline at different speeds and wavelengths; their weights sum
// to 1, so the result stays between −1 and 1 before amplitude scales it.
double wave(double distance, double time) {
    return 0.55 * std::sin(4.2 * time + distance / 30) + 0.3 * std::sin(distance / 17 - 5.9 * time + 1.7) +
           0.15 * std::sin(8.3 * time + distance / 11 + 0.4);
}

}  // namespace

void NotchBlobShape::sampleOutline(double left, double right, double top, double bottom, double radius,
                                   std::vector<Sample>& samples) {
    samples.clear();
    double distance = 0;
    // Each segment starts where the previous one ended: the left side stops at bottom − radius,
    // where the first corner begins, and so on round to the right side.
    addLine({left, top}, {left, bottom - radius}, {-1, 0}, distance, samples);
    addCorner({left + radius, bottom - radius}, radius, 180, distance, samples);
    addLine({left + radius, bottom}, {right - radius, bottom}, {0, 1}, distance, samples);
    addCorner({right - radius, bottom - radius}, radius, 90, distance, samples);
    addLine({right, bottom - radius}, {right, top}, {1, 0}, distance, samples);
    // Added by hand because every segment leaves out its own end point.
    samples.push_back({{right, top}, {1, 0}, distance});
}

void NotchBlobShape::path(const QRectF& rect, QPainterPath& path, std::vector<Sample>& samples) const {
    path.clear();
    const double width = bubbleSize.width() + 8 * swell;
    // Each unit of swell widens the bubble by 8 points and deepens it by 3.2.
    const double height = bubbleSize.height() + 3.2 * swell;
    if (width <= 2 || height <= 0.5) return;

    // growth reaches 1 once the bubble is 128 points wider than the notch, and the shoulders and
    // corners grow with it: as wide as the notch gives no shoulder and 8-point corners, 64 points
    // wider gives growth 0.5, a 3-point shoulder and corners up to 20 points.
    const double growth = std::clamp((width - notchSize.width()) / 128, 0.0, 1.0);
    const double shoulder = std::min(height / 2, 6 * growth);
    const double corner = std::max(0.0, std::min({width / 2, height - shoulder, 24 * growth + 8}));
    const double minY = rect.top();
    const double left = rect.center().x() - width / 2;
    const double right = rect.center().x() + width / 2;
    sampleOutline(left, right, minY + shoulder, minY + height, corner, samples);
    // The weight uses each sample's y before it moves; samples high on the sides get weight 0 and
    // stay put, so the outline meets the shoulders without a gap.
    for (Sample& sample : samples)
        sample.point += sample.normal * (wave(sample.distance, time) * amplitude *
                                         wobbleWeight(sample.point.y(), minY, height));

    // Starts outside the bubble on the top edge and curves in with the top-left corner as its
    // control point, which gives the concave shoulder.
    path.moveTo(left - shoulder, minY);
    path.quadTo({left, minY}, samples.front().point);
    // Each sample serves as a control point and the midpoint to the next as an end point,
    // smoothing the polyline into a curve through those midpoints.
    for (std::size_t i = 1; i < samples.size(); ++i) {
        const QPointF previous = samples[i - 1].point;
        path.quadTo(previous, (previous + samples[i].point) / 2);
    }
    path.lineTo(samples.back().point);
    // The mirror of the left shoulder, ending on the top edge beyond the right side.
    path.quadTo({right, minY}, {right + shoulder, minY});
    path.closeSubpath();
}

// Convenience overload that allocates a fresh path and scratch vector on every call.
QPainterPath NotchBlobShape::path(const QRectF& rect) const {
    QPainterPath result;
    std::vector<Sample> samples;
    path(rect, result, samples);
    return result;
}

}  // namespace quenly
