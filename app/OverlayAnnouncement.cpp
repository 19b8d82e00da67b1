/*
 * Turns a dictation phase, or the armed step of a two-step cancel, into the text spoken to screen
 * readers; an empty optional means nothing is announced.
 */
#include "app/OverlayAnnouncement.hpp"

namespace quenly {

std::optional<std::string> OverlayAnnouncement::forPhase(const DictationPhase& phase) {
    using Kind = DictationPhase::Kind;
    switch (phase.kind()) {
        case Kind::preparing:
        case Kind::ready:
            return std::nullopt;
        case Kind::recording:
            return "Listening";
        case Kind::transcribing:
            return "Transcribing";
        case Kind::inserted:
            return "Transcript inserted at the cursor";
        case Kind::copied:
            return "Transcript copied to the clipboard";
        case Kind::noteSaved:
            return "Saved to your daily note";
        case Kind::cancelled:
            return "Dictation cancelled";
        case Kind::error:
            return phase.message();
    }
    // Reached only for a kind outside the listed cases.
    return std::nullopt;
}

std::optional<std::string> OverlayAnnouncement::forCancelPrompt(
    const std::optional<CancellationConfirmationSource>& armedBy) {
    if (!armedBy) return std::nullopt;
    if (armedBy->isKeyboard()) return "Press Escape again to cancel";
    // A source that is not the keyboard is taken to carry a pointer target, so the text depends on
    // whether the armed click was on the recording's or the transcription's cancel control.
    return *armedBy->pointerTarget() == OverlayCancelTarget::recording
               ? "Click again to cancel the recording without saving"
               : "Click again to cancel the transcription";
}

}  // namespace quenly
