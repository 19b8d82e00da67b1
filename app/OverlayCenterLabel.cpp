/*
 * Decides the word shown in the middle of the pill's meter.
 */
#include "app/OverlayCenterLabel.hpp"

namespace quenly {

std::optional<OverlayCenterLabel> OverlayCenterLabel::resolve(
    const DictationPhase& phase, const std::optional<OverlayControls>& controls,
    const std::optional<CancellationConfirmationSource>& confirmation) {
    // The keyboard prompt and the expanded controls both cover the centre, so they are checked
    // before the phase.
    if (confirmation && confirmation->isKeyboard()) return std::nullopt;
    if (controls) return std::nullopt;
    if (phase.kind() == DictationPhase::Kind::preparing) return OverlayCenterLabel{"Preparing"};
    if (phase.kind() == DictationPhase::Kind::transcribing) return OverlayCenterLabel{"Transcribing"};
    return std::nullopt;
}

}  // namespace quenly
