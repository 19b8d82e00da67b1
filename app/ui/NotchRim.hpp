#pragma once

#include "app/Domain.hpp"

#include <QColor>

#include <vector>

namespace quenly {

// The colours turning round the notch bubble's rim.
struct NotchRim {
    // While a dictation is under way: the palette's first and last colours with faint gaps.
    static std::vector<QColor> liveColors(WaveformPalette palette);
    // Once it has an outcome: the accent, pulsing between full and 0.45.
    static std::vector<QColor> accentColors(const QColor& accent);
};

}  // namespace quenly
