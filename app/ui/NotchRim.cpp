#include "app/ui/NotchRim.hpp"

#include "app/ui/MainWindowTheme.hpp"
#include "app/ui/SystemColors.hpp"
#include "platform/ui/ImageBlur.hpp"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <array>

namespace quenly {

namespace {

struct GlowLayer {
    double lineWidth;
    double blurRadius;
    double opacity;
};
constexpr GlowLayer glowLayers[] = {{22, 18, 0.55}, {11, 9, 1}, {3, 0.8, 0.9}};

QColor faded(QColor color, double opacity) {
    color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
    return color;
}

}  // namespace

std::vector<QColor> NotchRim::liveColors(WaveformPalette palette) {
    // The overlay is always drawn dark.
    const auto [firstRole, lastRole] = paletteStops(palette);
    const QColor f = systemColor(firstRole, ColorScheme::dark);
    const QColor l = systemColor(lastRole, ColorScheme::dark);
    return {f, faded(f, 0.15), l, l, faded(f, 0.85), faded(l, 0.2), f};
}

std::vector<QColor> NotchRim::accentColors(const QColor& accent) {
    return {accent, faded(accent, 0.45), accent, faded(accent, 0.45), accent};
}

void NotchRim::paintGlow(QPainter& painter, const QPainterPath& shape, const QGradient& gradient, double intensity,
                         QSizeF size) {
    const double deviceRatio = painter.device()->devicePixelRatioF();
    // Kept from frame to frame: a fresh full-size layer costs a page fault per page each time.
    thread_local std::array<QImage, std::size(glowLayers)> strokes;
    const QRectF shapeBounds = shape.controlPointRect();
    for (std::size_t index = 0; index < std::size(glowLayers); ++index) {
        const GlowLayer& layer = glowLayers[index];
        // A wide blur loses nothing on a coarser grid: it is drawn at a quarter of the
        // device's pixels and smoothed back up.
        const double ratio = layer.blurRadius >= 4 ? deviceRatio / 4 : deviceRatio;
        QImage& stroke = strokes[index];
        const QSize pixels = (size * ratio).toSize();
        if (stroke.size() != pixels) stroke = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        // Only the band the stroke and its blur reach is drawn, blurred and laid down: most of
        // the panel lies beyond the rim's thin layers.
        const double reach = layer.lineWidth / 2 + 1.5 * layer.blurRadius + 1;
        const QRectF reached = shapeBounds.adjusted(-reach, -reach, reach, reach);
        const QRect area = QRectF(reached.topLeft() * ratio, reached.size() * ratio).toAlignedRect() & stroke.rect();
        if (area.isEmpty()) continue;
        QImage band(stroke.bits() + area.y() * stroke.bytesPerLine() + area.x() * 4, area.width(), area.height(),
                    stroke.bytesPerLine(), QImage::Format_ARGB32_Premultiplied);
        band.fill(Qt::transparent);
        {
            QPainter ink(&band);
            ink.setRenderHint(QPainter::Antialiasing);
            ink.translate(-area.topLeft());
            ink.scale(ratio, ratio);
            QPen pen(QBrush(gradient), layer.lineWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
            pen.setMiterLimit(10);
            ink.strokePath(shape, pen);
        }
        platform::ui::ImageBlur::blur(band, layer.blurRadius * ratio);
        painter.save();
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setOpacity(std::clamp(layer.opacity * intensity, 0.0, 1.0));
        painter.drawImage(QRectF(QPointF(area.topLeft()) / ratio, QSizeF(area.size()) / ratio), band);
        painter.restore();
    }
}

}  // namespace quenly
