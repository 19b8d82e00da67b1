/*
 * Decides whether a cancel request arms, confirms or is ignored, keeping the armed source, the
 * arming time and the time of the last request as state between calls.
 */
#include "app/CancellationConfirmationGate.hpp"

namespace quenly {

CancellationConfirmationGate::Decision CancellationConfirmationGate::registerRequest(
    CancellationConfirmationSource source, double time) {
    // A request from a different source re-arms rather than confirms, so Escape followed by a
    // click never cancels.
    if (armedSource != source) return arm(source, time);
    // Key auto-repeat must not confirm, so a held Escape never cancels.
    if (isKeyboardRepeat(source, time)) {
        // Updating the time keeps a held key ignored, since each repeat comes within 0.2 s of the
        // one before it.
        lastDeliveryAt = time;
        return Decision::ignore;
    }
    lastDeliveryAt = time;
    if (isWithinConfirmationWindow(time)) {
        *this = CancellationConfirmationGate{};
        return Decision::confirm;
    }
    return arm(source, time);
}

bool CancellationConfirmationGate::isKeyboardRepeat(const CancellationConfirmationSource& source, double time) const {
    return source.isKeyboard() && lastDeliveryAt && *lastDeliveryAt <= time &&
           time - *lastDeliveryAt < keyboardRepeatInterval;
}

bool CancellationConfirmationGate::isWithinConfirmationWindow(double time) const {
    return armedAt && *armedAt <= time && time - *armedAt <= confirmationWindow;
}

CancellationConfirmationGate::Decision CancellationConfirmationGate::arm(CancellationConfirmationSource source,
                                                                         double time) {
    lastDeliveryAt = time;
    armedSource = source;
    armedAt = time;
    return Decision::arm;
}

}  // namespace quenly
