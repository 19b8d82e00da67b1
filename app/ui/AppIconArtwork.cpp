/*
 * Paints the application icon into a square image in a fixed 1024-unit design space, scaled to the
 * requested pixel size. render lays down the plate's gradient field and glow, then the mark of a
 * ring and bars, then two white rims along the plate's edge. Each layer is painted over the one
 * before it. Colours come from the recipe's HSV inks, with the hue wrapped into one turn.
 */
#include "app/ui/AppIconArtwork.hpp"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>

namespace quenly {

namespace {

// The drawing is designed on a 1024-unit square; the plate is 824 units with a 100-unit margin.
constexpr double design = 1024;
constexpr double margin = 100;
constexpr double plate = 824;
constexpr double plateRadius = 185.4;
constexpr double markSide = 596;
constexpr double ringWidth = 64;
constexpr double barWidth = 50;
constexpr double barSpacing = 38;
constexpr double rimWidth = 6;

// The inset shrinks the plate and its corner radius together, so an inner outline follows the same
// curve. For example, inset 3 gives an 818-unit square at 103 with radius 182.4.
QPainterPath plateShape(double inset = 0) {
    QPainterPath shape;
    shape.addRoundedRect(QRectF(margin + inset, margin + inset, plate - 2 * inset, plate - 2 * inset),
                         plateRadius - inset, plateRadius - inset);
    return shape;
}

// A point of the plate given as fractions of its side.
QPointF onPlate(double x, double y) { return {margin + x * plate, margin + y * plate}; }

QColor withOpacity(QColor color, double opacity) {
    color.setAlphaF(static_cast<float>(opacity));
    return color;
}

void paintField(QPainter& painter, const AppIconRecipe& recipe) {
    QLinearGradient shades(onPlate(0.5, 0), onPlate(0.5, 1));
    shades.setColorAt(0, AppIconArtwork::color(recipe.fieldTop));
    shades.setColorAt(0.46, AppIconArtwork::color(recipe.fieldMiddle));
    shades.setColorAt(1, AppIconArtwork::color(recipe.fieldBottom));
    painter.fillPath(plateShape(), shades);

    const QColor lift = AppIconArtwork::color(recipe.lift);
    // The glow is centred 356 units below the plate's top (design y 456) with a 452-unit radius.
    // It fades to 35% of the lift's opacity at 0.58 and is clear at the edge.
    QRadialGradient glow(onPlate(0.5, 356 / plate), 452);
    glow.setColorAt(0, lift);
    glow.setColorAt(0.58, withOpacity(lift, lift.alphaF() * 0.35));
    glow.setColorAt(1, withOpacity(lift, 0));
    painter.fillPath(plateShape(), glow);
}

void paintMark(QPainter& painter, const AppIconRecipe& recipe) {
    const double centre = design / 2;
    const double top = centre - markSide / 2;
    QLinearGradient ink(QPointF(centre, top), QPointF(centre, top + markSide));
    ink.setColorAt(0, AppIconArtwork::color(recipe.markTop));
    ink.setColorAt(1, AppIconArtwork::color(recipe.markBottom));
    QPainterPath ring;
    ring.addEllipse(QPointF(centre, centre), markSide / 2, markSide / 2);
    ring.addEllipse(QPointF(centre, centre), markSide / 2 - ringWidth, markSide / 2 - ringWidth);
    painter.fillPath(ring, ink);  // odd-even: the inner circle is the hole
    const auto& heights = AppIconArtwork::barHeights;
    // Five 50-unit bars with four 38-unit gaps make a 402-unit row, so the first bar starts at x
    // 311.
    const double rowWidth = heights.size() * barWidth + (heights.size() - 1) * barSpacing;
    for (std::size_t index = 0; index < heights.size(); ++index) {
        const double x = centre - rowWidth / 2 + static_cast<double>(index) * (barWidth + barSpacing);
        QPainterPath bar;
        // Each bar is centred vertically on the mark, and its corner radius is half its width, so
        // both ends are semicircles.
        bar.addRoundedRect(QRectF(x, centre - heights[index] / 2, barWidth, heights[index]), barWidth / 2,
                           barWidth / 2);
        painter.fillPath(bar, ink);
    }
}

// A line inside the plate's edge in white fading between two heights of the plate.
void paintRim(QPainter& painter, double fromY, double fromOpacity, double toY, double toOpacity) {
    QLinearGradient fade(onPlate(0.5, fromY), onPlate(0.5, toY));
    fade.setColorAt(0, withOpacity(Qt::white, fromOpacity));
    fade.setColorAt(1, withOpacity(Qt::white, toOpacity));
    QPen pen(QBrush(fade), rimWidth);
    pen.setMiterLimit(10);
    // The stroke is centred on a path inset by half its width, so the 6-unit line lies wholly
    // inside the plate's edge.
    painter.strokePath(plateShape(rimWidth / 2), pen);
}

}  // namespace

QColor AppIconArtwork::color(const AppIconInk& ink) {
    // fmod wraps a hue past one turn back into range; for example, 1.25 becomes 0.25.
    return QColor::fromHsvF(static_cast<float>(std::fmod(ink.hue, 1.0)), static_cast<float>(ink.saturation),
                            static_cast<float>(ink.brightness), static_cast<float>(ink.opacity));
}

QImage AppIconArtwork::render(const AppIconRecipe& recipe, double side, double scale) {
    // The negated comparisons also reject NaN.
    if (!(side > 0) || !(scale > 0)) return {};
    // The default of 512 points at scale 2 gives a 1024-pixel image, where one design unit is one
    // pixel.
    const int pixels = static_cast<int>(std::lround(side * scale));
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(pixels / design, pixels / design);
    paintField(painter, recipe);
    paintMark(painter, recipe);
    // The top rim fades from 26% white at the top edge to clear 300 units down. The bottom rim
    // runs from clear at 620 units to 11% white at the base.
    paintRim(painter, 0, 0.26, 300 / plate, 0);
    paintRim(painter, 620 / plate, 0, 1, 0.11);
    return image;
}

}  // namespace quenly
