#include <gtest/gtest.h>

#include "platform/ui/AngularGradient.hpp"

#include <QImage>
#include <QPainter>

#include <vector>

using platform::ui::AngularGradient;

namespace {

// The gradient painted over a square, read at a point on a circle round its centre, at an
// angle clockwise from the right.
QColor at(const QConicalGradient& gradient, double degrees) {
    QImage image(201, 201, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.fillRect(image.rect(), gradient);
    painter.end();
    const double radians = degrees * M_PI / 180;
    return image.pixelColor(int(100.5 + 80 * std::cos(radians)), int(100.5 + 80 * std::sin(radians)));
}

}  // namespace

// Red at the start, green a third of the way round clockwise, blue two thirds, back to red.
TEST(AngularGradientTest, TurnsClockwiseFromItsStart) {
    const std::vector<QColor> colors{Qt::red, Qt::green, Qt::blue, Qt::red};
    for (const double start : {0.0, 90.0, 200.0}) {
        const QConicalGradient gradient = AngularGradient::clockwise(QPointF(100.5, 100.5), start, colors);
        struct Expected {
            double offset;
            QColor colour;
        };
        for (const Expected& e : {Expected{2, Qt::red}, Expected{120, Qt::green}, Expected{240, Qt::blue},
                                  Expected{358, Qt::red}}) {
            const QColor seen = at(gradient, start + e.offset);
            EXPECT_NEAR(seen.red(), e.colour.red(), 16) << start << " + " << e.offset;
            EXPECT_NEAR(seen.green(), e.colour.green(), 16) << start << " + " << e.offset;
            EXPECT_NEAR(seen.blue(), e.colour.blue(), 16) << start << " + " << e.offset;
        }
    }
}

TEST(AngularGradientTest, NoColoursPaintNothingAndOnePaintsItAllRound) {
    EXPECT_EQ(at(AngularGradient::clockwise(QPointF(100, 100), 30, {}), 45).alpha(), 0);
    const std::vector<QColor> one{QColor(10, 200, 30)};
    for (const double degrees : {0.0, 100.0, 300.0})
        EXPECT_EQ(at(AngularGradient::clockwise(QPointF(100, 100), 30, one), degrees), QColor(10, 200, 30));
}
