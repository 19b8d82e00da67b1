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

// A large radius is blurred on a reduced copy: the spread still follows the Gaussian of
// standard deviation radius / 2 across the edge of a wide square, and the ink is kept.
TEST(ImageBlurTest, LargeRadiiStillSpreadLikeTheGaussian) {
    const auto phi = [](double z) { return 0.5 * std::erfc(-z / std::sqrt(2.0)); };
    for (const double radius : {8.0, 12.0, 24.0, 40.0}) {
        const double sigma = radius / 2;
        const QImage sharp = squareOn(QSize(301, 301), QRect(90, 90, 121, 121), QColor(0, 0, 0, 200));
        const QImage soft = ImageBlur::blurred(sharp, radius);
        ASSERT_EQ(soft.size(), sharp.size());
        ASSERT_EQ(soft.format(), QImage::Format_ARGB32_Premultiplied);
        double before = 0, after = 0;
        for (int y = 0; y < 301; ++y) {
            for (int x = 0; x < 301; ++x) {
                before += qAlpha(sharp.pixel(x, y));
                after += qAlpha(soft.pixel(x, y));
            }
        }
        EXPECT_NEAR(after, before, before * 0.02) << radius;
        // Along the middle row, across the left edge at x = 90 (pixel centres at x + 0.5).
        for (const double offset : {-sigma, 0.0, sigma}) {
            const int x = 90 + int(std::lround(offset));
            const double expected = 200 * phi((x + 0.5 - 90) / sigma);
            EXPECT_NEAR(qAlpha(soft.pixel(x, 150)), expected, 6) << radius << " at " << offset;
        }
        EXPECT_NEAR(qAlpha(soft.pixel(150, 150)), 200, 3) << radius;
        EXPECT_NEAR(qAlpha(soft.pixel(90, 150)), qAlpha(soft.pixel(150, 90)), 2) << radius;
        EXPECT_NEAR(qAlpha(soft.pixel(90, 150)), qAlpha(soft.pixel(210, 150)), 2) << radius;
    }
}

TEST(ImageBlurTest, InPlaceGivesWhatACopyGives) {
    for (const double radius : {1.6, 6.0, 24.0}) {
        const QImage sharp = squareOn(QSize(97, 61), QRect(30, 20, 30, 20), QColor(40, 80, 120, 200));
        QImage image = sharp.copy();
        ImageBlur::blur(image, radius);
        EXPECT_EQ(image, ImageBlur::blurred(sharp, radius)) << radius;
        EXPECT_NE(image, sharp) << radius;
    }
}
