#include <gtest/gtest.h>

#include "platform/ui/ImageBlur.hpp"

#include <QImage>
#include <QPainter>

#include <cmath>

using platform::ui::ImageBlur;

namespace {

QImage squareOn(QSize size, QRect square, QColor colour) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.fillRect(square, colour);
    return image;
}

}  // namespace

TEST(ImageBlurTest, SpreadsLikeAGaussianAndKeepsTheInk) {
    const QImage sharp = squareOn(QSize(80, 80), QRect(30, 30, 20, 20), QColor(0, 0, 0, 200));
    const QImage soft = ImageBlur::blurred(sharp, 6);
    ASSERT_EQ(soft.size(), sharp.size());
    ASSERT_EQ(soft.format(), QImage::Format_ARGB32_Premultiplied);
    double before = 0, after = 0;
    for (int y = 0; y < 80; ++y) {
        for (int x = 0; x < 80; ++x) {
            before += qAlpha(sharp.pixel(x, y));
            after += qAlpha(soft.pixel(x, y));
        }
    }
    EXPECT_NEAR(after, before, before * 0.01);
    // Half a pixel inside the edge: Φ(0.5 / 3) of 200; the middle keeps its value; σ = 3 reaches
    // about 9 beyond the edge.
    EXPECT_NEAR(qAlpha(soft.pixel(30, 40)), 113, 5);
    EXPECT_NEAR(qAlpha(soft.pixel(40, 40)), 200, 3);
    EXPECT_GT(qAlpha(soft.pixel(25, 40)), 5);
    EXPECT_EQ(qAlpha(soft.pixel(15, 40)), 0);
    // Symmetric across and down.
    EXPECT_NEAR(qAlpha(soft.pixel(27, 40)), qAlpha(soft.pixel(40, 27)), 1);
}

TEST(ImageBlurTest, NoRadiusGivesTheImageBack) {
    const QImage sharp = squareOn(QSize(10, 10), QRect(2, 2, 3, 3), Qt::red);
    EXPECT_EQ(ImageBlur::blurred(sharp, 0), sharp);
    EXPECT_EQ(ImageBlur::blurred(sharp, -2), sharp);
    EXPECT_TRUE(ImageBlur::blurred(QImage(), 3).isNull());
}
