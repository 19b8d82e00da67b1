/*
 * Checks the notch bubble's outline against worked geometry on a 414×110 panel with a 186×26
 * notch, whose centre is at x 207. The static sampleOutline is tested directly for sample counts,
 * spacing, normals and running distance. The other tests build NotchBlobShape values and read
 * either the drawn path's bounds or, through samplesOf, the samples the path was built from. The
 * helpers sort samples into arcs and straight runs by their normal, and check that arc samples lie
 * on a circle with a given centre and radius. The wobble test compares a still shape and an
 * amplified one sample by sample, so both must give the same count.
 */
#include "app/ui/NotchBlobShape.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace quenly;
using Sample = NotchBlobShape::Sample;

namespace {

const QRectF panel(0, 0, 414, 110);
const QSizeF notch(186, 26);

// Straight sides have normals (±1, 0) and the bottom has (0, 1), so only arc samples have both
// components non-zero; the 1e-9 margin keeps out arc ends whose tiny component is only rounding.
bool isCorner(const Sample& sample) {
    return std::abs(sample.normal.x()) > 1e-9 && std::abs(sample.normal.y()) > 1e-9;
}

// Every sample of the bottom-left corner lies `radius` from `centre`.
void expectLeftCorner(const std::vector<Sample>& samples, QPointF centre, double radius) {
    int count = 0;
    for (const Sample& sample : samples) {
        // Only arc samples left of the centre are checked, which leaves out the right corner.
        if (!isCorner(sample) || sample.point.x() >= centre.x()) continue;
        ++count;
        EXPECT_NEAR(std::hypot(sample.point.x() - centre.x(), sample.point.y() - centre.y()), radius, 1e-9);
    }
    // Without this, a run that found no corner samples at all would pass having checked nothing.
    EXPECT_GT(count, 0);
}

// The path is thrown away; only the samples that the path overload fills are returned.
std::vector<Sample> samplesOf(const NotchBlobShape& shape) {
    QPainterPath path;
    std::vector<Sample> samples;
    shape.path(panel, path, samples);
    return samples;
}

}  // namespace

TEST(NotchBlobShapeTest, SamplesRunRoundTheOutlineAndEndAtTheTopRight) {
    std::vector<Sample> samples;
    NotchBlobShape::sampleOutline(0, 100, 0, 20, 8, samples);
    // A quarter circle of radius 8, 4π ≈ 12.57, the corner length that the count comment below
    // uses.
    const double corner = 8 * std::numbers::pi / 2;
    // Sides of 12 take 4 steps, corners of 12.57 take 5, the bottom of 84 takes 33, plus the end.
    ASSERT_EQ(samples.size(), 4u + 5 + 33 + 5 + 4 + 1);
    EXPECT_EQ(samples[0].point, QPointF(0, 0));
    EXPECT_EQ(samples[0].normal, QPointF(-1, 0));
    EXPECT_EQ(samples[0].distance, 0);
    // A side of 12 taken in 4 steps puts the second sample 3 along.
    EXPECT_DOUBLE_EQ(samples[1].distance, 3);
    EXPECT_EQ(samples.back().point, QPointF(100, 0));
    EXPECT_EQ(samples.back().normal, QPointF(1, 0));
    // 12 + 12.57 + 84 + 12.57 + 12 ≈ 133.13, so the last sample's distance is the length of the
    // whole outline.
    EXPECT_DOUBLE_EQ(samples.back().distance, 12 + corner + 84 + corner + 12);
    // Distances must strictly increase, so no two samples share a place along the outline.
    for (std::size_t i = 1; i < samples.size(); ++i) EXPECT_GT(samples[i].distance, samples[i - 1].distance) << i;
    for (const Sample& sample : samples) {
        EXPECT_NEAR(std::hypot(sample.normal.x(), sample.normal.y()), 1, 1e-12);
        if (!isCorner(sample)) continue;
        // An x below 50, the midline, picks the left arc centred at (8, 12); otherwise the right
        // arc at (100 − 8, 12). The arcs start at y 12, where the sides end.
        const QPointF centre(sample.point.x() < 50 ? 8 : 92, 12);
        EXPECT_NEAR(std::hypot(sample.point.x() - centre.x(), sample.point.y() - centre.y()), 8, 1e-9);
        EXPECT_GT(sample.normal.y(), 0);  // outwards, down from the centre
    }
}

TEST(NotchBlobShapeTest, ASegmentWithoutLengthStillTakesOneSample) {
    // The three entries already in the vector must go: the expected 9 counts only this call's
    // samples.
    std::vector<Sample> samples{{}, {}, {}};
    NotchBlobShape::sampleOutline(0, 10, 0, 0, 0, samples);
    // The bottom of 10 takes 4 steps, every other segment one.
    ASSERT_EQ(samples.size(), 9u);
    EXPECT_EQ(samples.front().point, QPointF(0, 0));
    // Index 2 comes after one sample each for the zero-length side and corner, so it is the start
    // of the bottom, whose normal points down.
    EXPECT_EQ(samples[2].point, QPointF(0, 0));
    EXPECT_EQ(samples[2].normal, QPointF(0, 1));
    EXPECT_DOUBLE_EQ(samples.back().distance, 10);
}

TEST(NotchBlobShapeTest, ATinyBubbleDrawsNothing) {
    // Too narrow, too flat, and half a pixel high: with no swell, each of these gives an empty
    // path.
    EXPECT_TRUE((NotchBlobShape{{2, 30}, 0, 0, notch, 0}.path(panel).isEmpty()));
    EXPECT_TRUE((NotchBlobShape{{102.3, 0}, 0, 0, notch, 0}.path(panel).isEmpty()));
    EXPECT_TRUE((NotchBlobShape{{100, 0.5}, 0, 0, notch, 0}.path(panel).isEmpty()));
    // The swell grows a bubble out of nothing.
    EXPECT_FALSE((NotchBlobShape{{100, 0}, 0, 1, notch, 0}.path(panel).isEmpty()));
}

TEST(NotchBlobShapeTest, TheExpandedBubbleHasShouldersAndWideCorners) {
    // A 314×36 bubble centred at 207 spans 50 to 364, and the concave shoulders add 6 on each
    // side, which gives 44 and 370.
    const QRectF bounds = NotchBlobShape{{314, 36}, 0, 0, notch, 0}.path(panel).boundingRect();
    EXPECT_DOUBLE_EQ(bounds.left(), 207 - 157 - 6);
    EXPECT_DOUBLE_EQ(bounds.right(), 207 + 157 + 6);
    EXPECT_DOUBLE_EQ(bounds.top(), 0);
    EXPECT_NEAR(bounds.bottom(), 36, 1e-9);
    const auto samples = samplesOf({{314, 36}, 0, 0, notch, 0});
    // The outline starts where the left shoulder meets the bubble's side, 6 down at x 50.
    EXPECT_EQ(samples.front().point, QPointF(50, 6));
    // Corners of radius 30: centre x 50 + 30 = 80, centre y 36 − 30 = 6.
    expectLeftCorner(samples, {80, 6}, 30);
}

TEST(NotchBlobShapeTest, ABubbleNoWiderThanTheNotchHasNoShouldersAndCornersOf8) {
    const auto samples = samplesOf({{186, 26}, 0, 0, notch, 0});
    // At 186 wide the bubble is as wide as the notch, so it runs from 207 − 93 = 114 to 300 with
    // no shoulders.
    EXPECT_EQ(samples.front().point, QPointF(114, 0));
    EXPECT_EQ(samples.back().point, QPointF(300, 0));
    // Corner centre at (114 + 8, 26 − 8).
    expectLeftCorner(samples, {122, 18}, 8);
    // A low bubble's corners are held to its height.
    expectLeftCorner(samplesOf({{100, 5}, 0, 0, notch, 0}), {162, 0}, 5);
}

TEST(NotchBlobShapeTest, OnlyTheLowerPartWobbles) {
    const double time = 0.7;
    const auto still = samplesOf({{314, 36}, 0, 0, notch, time});
    // Same size and time; only the second field differs, so any offset comes from the wobble
    // scaled by 10.
    const auto moving = samplesOf({{314, 36}, 10, 0, notch, time});
    ASSERT_EQ(still.size(), moving.size());
    for (std::size_t i = 0; i < still.size(); ++i) {
        const Sample& at = still[i];
        // The still sample's depth as a share of the bubble's 36-px height.
        const double depth = at.point.y() / 36;
        const QPointF offset = moving[i].point - at.point;
        // Samples between 0.35 and 0.9 deep are not checked.
        if (depth <= 0.35) {
            EXPECT_EQ(offset, QPointF(0, 0)) << i;
        } else if (depth >= 0.9) {
            const double d = at.distance;
            // Three sines of time and outline distance, weighted 0.55, 0.3 and 0.15, which sum to
            // 1, so the offset along the normal never exceeds the amplitude of 10.
            const double wave = 0.55 * std::sin(4.2 * time + d / 30) + 0.3 * std::sin(d / 17 - 5.9 * time + 1.7) +
                                0.15 * std::sin(8.3 * time + d / 11 + 0.4);
            EXPECT_NEAR(offset.x(), at.normal.x() * wave * 10, 1e-9) << i;
            EXPECT_NEAR(offset.y(), at.normal.y() * wave * 10, 1e-9) << i;
        }
    }
}
