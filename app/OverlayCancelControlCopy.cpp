/*
 * Chooses the cancel button's title, spoken label and line limit from its target and the pending
 * confirmation.
 */
#include "app/OverlayCancelControlCopy.hpp"

namespace quenly {

OverlayCancelControlCopy OverlayCancelControlCopy::resolve(
    OverlayCancelTarget target, const std::optional<CancellationConfirmationSource>& confirmation) {
    const bool recording = target == OverlayCancelTarget::recording;
    // Only a pointer arm of this same target switches to the confirming copy on up to two lines; a
    // keyboard arm or the other target's arm keeps the plain one.
    if (confirmation == CancellationConfirmationSource::pointer(target)) {
        return {"Click again to cancel",
                recording ? "Click again to cancel the recording without saving" : "Click again to cancel the transcription",
                2};
    }
    return {"Cancel", recording ? "Cancel recording without saving" : "Cancel transcription", 1};
}

}  // namespace quenly
