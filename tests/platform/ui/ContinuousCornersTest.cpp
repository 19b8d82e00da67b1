#include <gtest/gtest.h>

#include "platform/ui/ContinuousCorners.hpp"

#include <QImage>
#include <QPainter>

using platform::ui::ContinuousCorners;

// The corners ease out of the edges: where a circular corner's edge is still straight (between
// 1 and 1.6 radii from the corner) the continuous one has left it; on the diagonal both meet
// the same circle.
TEST(ContinuousCornersTest, CornersLeaveTheEdgesEarlierAndMeetTheCircleOnTheDiagonal) {
    const QRectF rect(0, 0, 600, 400);
    const double r = 100;
    const QPainterPath continuous = ContinuousCorners::roundedRect(rect, r);
    QPainterPath circular;
    circular.addRoundedRect(rect, r, r);
    EXPECT_EQ(continuous.boundingRect(), rect);
    struct Corner {
        QPointF point;
        QPointF along;   // along the top or bottom edge, away from the corner
        QPointF inward;  // into the shape
    };
    for (const Corner& c : {Corner{{0, 0}, {1, 0}, {0, 1}}, Corner{{600, 0}, {-1, 0}, {0, 1}},
                            Corner{{600, 400}, {-1, 0}, {0, -1}}, Corner{{0, 400}, {1, 0}, {0, -1}}}) {
        const QPointF nearEdge = c.point + 105 * c.along + 0.3 * c.inward;
        EXPECT_TRUE(circular.contains(nearEdge));
        EXPECT_FALSE(continuous.contains(nearEdge));
        EXPECT_TRUE(continuous.contains(c.point + 170 * c.along + 0.3 * c.inward));
        // The circle's point on the diagonal lies (1 - 1/√2) r from the corner on each axis.
        const double onCircle = r * (1 - 1 / std::sqrt(2.0));
        const QPointF diagonal = c.along + c.inward;
        EXPECT_TRUE(continuous.contains(c.point + (onCircle + 0.3) * diagonal));
        EXPECT_FALSE(continuous.contains(c.point + (onCircle - 0.3) * diagonal));
    }
}

// A radius beyond half the shorter side is a capsule: round ends, straight sides between.
TEST(ContinuousCornersTest, AnOversizedRadiusAndACapsuleAreTheRoundEndedShape) {
    const QRectF rect(10, 20, 150, 19);
    const QPainterPath capsule = ContinuousCorners::capsule(rect);
    const QPainterPath oversized = ContinuousCorners::roundedRect(rect, 40);
    for (const QPointF point : {QPointF(11, 29.5), QPointF(12, 22.5), QPointF(12, 21), QPointF(158, 36.5),
                                QPointF(85, 20.2), QPointF(85, 38.8)}) {
        QPainterPath circle;
        circle.addEllipse(QRectF(10, 20, 19, 19));
        circle.addEllipse(QRectF(141, 20, 19, 19));
        circle.addRect(QRectF(19.5, 20, 131, 19));
        EXPECT_EQ(capsule.contains(point), circle.contains(point)) << point.x() << ", " << point.y();
        EXPECT_EQ(oversized.contains(point), circle.contains(point)) << point.x() << ", " << point.y();
    }
    EXPECT_EQ(capsule.boundingRect(), rect);
}

TEST(ContinuousCornersTest, NoRadiusIsThePlainRectangleAndNoSizeIsNothing) {
    const QRectF rect(1, 2, 30, 20);
    for (const double radius : {0.0, -3.0}) {
        const QPainterPath path = ContinuousCorners::roundedRect(rect, radius);
        EXPECT_TRUE(path.contains(QPointF(1.1, 2.1)));
        EXPECT_TRUE(path.contains(QPointF(30.9, 21.9)));
    }
    EXPECT_TRUE(ContinuousCorners::roundedRect(QRectF(5, 5, 0, 10), 4).isEmpty());
}

// The border lies inside the shape's edge: nothing outside, the edge's own pixels inked.
TEST(ContinuousCornersTest, AnInnerBorderStaysInsideTheShape) {
    QImage image(60, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    const QRectF rect(10, 10, 40, 20);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        ContinuousCorners::strokeInside(painter, rect, 8, Qt::black, 2);
    }
    const QPainterPath shape = ContinuousCorners::roundedRect(rect, 8);
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 60; ++x) {
            if (shape.intersects(QRectF(x, y, 1, 1))) continue;
            EXPECT_EQ(qAlpha(image.pixel(x, y)), 0) << x << ", " << y;
        }
    }
    EXPECT_GT(qAlpha(image.pixel(30, 10)), 200);
    EXPECT_GT(qAlpha(image.pixel(30, 11)), 200);
    EXPECT_EQ(qAlpha(image.pixel(30, 13)), 0);
}
