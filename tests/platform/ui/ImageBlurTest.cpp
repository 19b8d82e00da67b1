#include <gtest/gtest.h>

#include "platform/ui/ImageBlur.hpp"

#include <QImage>
#include <QPainter>

#include <cmath>
#include <vector>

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

namespace {

// Three box averages across, then down, each as plain integer sums: what the blur must give
// below the radius where it works on a reduced copy.
QImage referenceBlur(const QImage& image, const std::vector<int>& halves) {
    const int width = image.width();
    const int height = image.height();
    std::vector<int> values(std::size_t(width * height * 4));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 4; ++c) values[std::size_t((y * width + x) * 4 + c)] = image.constScanLine(y)[4 * x + c];
    const auto pass = [&](int half, bool across) {
        std::vector<int> out(values.size());
        const int box = 2 * half + 1;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                for (int c = 0; c < 4; ++c) {
                    int sum = 0;
                    for (int k = -half; k <= half; ++k) {
                        const int sx = across ? x + k : x;
                        const int sy = across ? y : y + k;
                        if (sx >= 0 && sx < width && sy >= 0 && sy < height)
                            sum += values[std::size_t((sy * width + sx) * 4 + c)];
                    }
                    out[std::size_t((y * width + x) * 4 + c)] = (sum + box / 2) / box;
                }
            }
        }
        values = out;
    };
    for (const int half : halves) {
        pass(half, true);
        pass(half, false);
    }
    QImage result(image.size(), QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 4; ++c) result.scanLine(y)[4 * x + c] = uchar(values[std::size_t((y * width + x) * 4 + c)]);
    return result;
}

QImage noise(QSize size, unsigned seed) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    unsigned state = seed;
    const auto next = [&] { return (state = state * 1664525u + 1013904223u) >> 24; };
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            const unsigned alpha = next();
            image.setPixel(x, y, qRgba(int(next() * alpha / 255), int(next() * alpha / 255), int(next() * alpha / 255),
                                       int(alpha)));
        }
    }
    return image;
}

}  // namespace

// Every channel of every pixel, at widths that are and are not whole groups of four pixels.
TEST(ImageBlurTest, SmallRadiiGiveExactlyThreeBoxAverages) {
    struct Case {
        QSize size;
        double radius;
        std::vector<int> halves;  // of the three boxes for that radius
    };
    for (const Case& c : {Case{{37, 23}, 1.6, {0, 0, 1}}, Case{{64, 9}, 4, {1, 1, 2}}, Case{{13, 41}, 9, {4, 4, 4}}}) {
        const QImage image = noise(c.size, unsigned(c.size.width()));
        EXPECT_EQ(ImageBlur::blurred(image, c.radius), referenceBlur(image, c.halves)) << c.radius;
    }
}

// On a reduced copy, too, each channel keeps to itself: a square of one colour keeps it inside.
TEST(ImageBlurTest, LargeRadiiKeepEachChannel) {
    const QColor colour(30, 90, 150, 210);
    const QImage soft = ImageBlur::blurred(squareOn(QSize(203, 157), QRect(20, 20, 160, 120), colour), 24);
    const QColor middle = soft.pixelColor(100, 80);
    EXPECT_NEAR(middle.red(), 30, 1);
    EXPECT_NEAR(middle.green(), 90, 1);
    EXPECT_NEAR(middle.blue(), 150, 1);
    EXPECT_NEAR(middle.alpha(), 210, 1);
}
