#include "app/ui/AppIconArtwork.hpp"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <array>
#include <cmath>

namespace quenly {

QColor AppIconArtwork::color(const AppIconInk& ink) {
    return QColor::fromHsvF(static_cast<float>(std::fmod(ink.hue, 1.0)), static_cast<float>(ink.saturation),
                            static_cast<float>(ink.brightness), static_cast<float>(ink.opacity));
}

QImage AppIconArtwork::render(const AppIconRecipe& recipe, double side, double scale) {
    if (!(side > 0) || !(scale > 0)) return {};
    const int pixels = static_cast<int>(std::lround(side * scale));
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const double s = pixels;

    QPainterPath field;
    field.addRoundedRect(QRectF(0.06 * s, 0.06 * s, 0.88 * s, 0.88 * s), 0.2 * s, 0.2 * s);
    QLinearGradient shades(0, 0.06 * s, 0, 0.94 * s);
    shades.setColorAt(0, color(recipe.fieldTop));
    shades.setColorAt(0.5, color(recipe.fieldMiddle));
    shades.setColorAt(1, color(recipe.fieldBottom));
    painter.fillPath(field, shades);

    QRadialGradient lift(QPointF(0.5 * s, 0.12 * s), 0.55 * s);
    QColor glow = color(recipe.lift);
    lift.setColorAt(0, glow);
    glow.setAlphaF(0);
    lift.setColorAt(1, glow);
    painter.fillPath(field, lift);

    QLinearGradient mark(0, 0.2 * s, 0, 0.8 * s);
    mark.setColorAt(0, color(recipe.markTop));
    mark.setColorAt(1, color(recipe.markBottom));
    constexpr std::array<double, 5> heights{0.22, 0.42, 0.6, 0.42, 0.22};
    const double width = 0.075 * s, step = 0.125 * s;
    for (std::size_t index = 0; index < heights.size(); ++index) {
        const double height = heights[index] * s;
        const double x = 0.5 * s + (static_cast<double>(index) - 2) * step - width / 2;
        QPainterPath bar;
        bar.addRoundedRect(QRectF(x, 0.5 * s - height / 2, width, height), width / 2, width / 2);
        painter.fillPath(bar, mark);
    }
    return image;
}

}  // namespace quenly
