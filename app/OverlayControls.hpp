#pragma once

#include "app/Domain.hpp"

#include <optional>

namespace quenly {

// The control set a recording overlay expands to.
enum class OverlayControls {
    recording,     // Pause and Cancel side by side
    paused,        // one Resume across the pill
    transcribing,  // one Cancel across the pill
};

struct OverlayControlsRule {
    // A paused recording always; a running recording or a transcription while hovered.
    static std::optional<OverlayControls> resolve(const DictationPhase& phase, bool isPaused, bool isHovered);
    // The share of the pill's width under the control fill: half while recording, else all.
    static double fillFraction(OverlayControls controls);
    // How long the fill takes to reach `fraction`.
    static double fillDuration(double fraction);
};

}  // namespace quenly
