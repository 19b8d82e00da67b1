#pragma once

#include "app/Domain.hpp"
#include "app/ui/SystemColors.hpp"

#include <QRectF>

#include <span>

class QPainter;

namespace quenly {

// The level meter: one capsule per level, oldest first, spaced 1.5 apart and centred in the
// area, as tall as its level (at least 3), coloured by its place in the palette's gradient from
// left to right, at opacity 0.9. No levels draw nothing.
class AudioWaveformPainter {
public:
    static void paint(QPainter& painter, const QRectF& area, std::span<const float> levels, WaveformPalette palette,
                      ColorScheme scheme);
};

}  // namespace quenly
