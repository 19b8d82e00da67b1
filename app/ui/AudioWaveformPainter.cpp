/*
 * Draws the level meter as a row of rounded bars filled by one horizontal gradient that spans the
 * whole area, so each bar's colour follows its x position.
 */
#include "app/ui/AudioWaveformPainter.hpp"

#include "app/AudioWaveformGeometry.hpp"
#include "app/ui/MainWindowTheme.hpp"

#include <QLinearGradient>
#include <QPainter>

#include <algorithm>

namespace quenly {

void AudioWaveformPainter::paint(QPainter& painter, const QRectF& area, std::span<const float> levels,
                                 WaveformPalette palette, ColorScheme scheme) {
    if (levels.empty()) return;
    const auto [first, second] = paletteStops(palette);
    QLinearGradient gradient(area.topLeft(), area.topRight());
    gradient.setColorAt(0, systemColor(first, scheme));
    gradient.setColorAt(1, systemColor(second, scheme));

    const double width = AudioWaveformGeometry::barWidth(area.width(), levels.size());
    const double spacing = AudioWaveformGeometry::spacing;
    // The row's width is the bars plus the gaps between them. For example, 10 bars 3 wide with 1.5
    // spacing make 43.5, so the row starts 21.75 left of centre.
    const double total = double(levels.size()) * width + double(levels.size() - 1) * spacing;
    double x = area.center().x() - total / 2;
    // The painter is saved and restored around the drawing, so the caller's opacity, pen, brush
    // and hints are left as they were.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(painter.opacity() * 0.9);
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    for (const float level : levels) {
        const double height = AudioWaveformGeometry::barHeight(area.height(), level);
        const QRectF bar(x, area.center().y() - height / 2, width, height);
        // A radius of half the smaller side keeps low bars evenly rounded instead of asking for
        // corners larger than the bar.
        const double radius = std::min(width, height) / 2;
        painter.drawRoundedRect(bar, radius, radius);
        x += width + spacing;
    }
    painter.restore();
}

}  // namespace quenly
