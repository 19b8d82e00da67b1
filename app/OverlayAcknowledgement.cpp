/*
 * Maps a dictation phase to the symbol and title of the pill's acknowledgement, and says which
 * phases show it.
 */
#include "app/OverlayAcknowledgement.hpp"

namespace quenly {

OverlayAcknowledgement OverlayAcknowledgement::of(const DictationPhase& phase) {
    using Kind = DictationPhase::Kind;
    switch (phase.kind()) {
        case Kind::preparing:
            return {"arrow.down.circle", "Preparing Parakeet"};
        case Kind::ready:
            return {"waveform", "Ready"};
        case Kind::recording:
            return {"mic.fill", "Listening"};
        case Kind::transcribing:
            return {"sparkles", "Transcribing"};
        case Kind::inserted:
            return {"checkmark", "Inserted"};
        case Kind::copied:
            return {"doc.on.clipboard", "Copied"};
        case Kind::noteSaved:
            return {"note.text.badge.plus", "Saved to Notes"};
        case Kind::cancelled:
            return {"xmark", "Cancelled"};
        // Error leaves the switch so that it, and any kind outside the listed cases, gets the
        // warning symbol with the phase's own message as the title.
        case Kind::error:
            break;
    }
    return {"exclamationmark.triangle.fill", phase.message()};
}

bool OverlayAcknowledgement::isShown(const DictationPhase& phase) {
    using Kind = DictationPhase::Kind;
    const Kind kind = phase.kind();
    // Preparing, recording, transcribing and error are left out here, though of() still gives them
    // a symbol and title.
    return kind == Kind::ready || kind == Kind::inserted || kind == Kind::copied || kind == Kind::noteSaved ||
           kind == Kind::cancelled;
}

}  // namespace quenly
