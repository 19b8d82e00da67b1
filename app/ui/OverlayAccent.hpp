#pragma once

#include "app/Domain.hpp"
#include "app/ui/SystemColors.hpp"

#include <QColor>

#include <optional>

namespace quenly {

// The accent colour of a phase on the recording overlays: the palette's first colour while
// preparing, ready, recording, transcribing or saved to notes; green when inserted, orange
// when copied, red on an error; none when cancelled.
std::optional<QColor> overlayAccent(const DictationPhase& phase, WaveformPalette palette, ColorScheme scheme);

}  // namespace quenly
