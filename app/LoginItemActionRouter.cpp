/*
 * Turns a login-item request, any system error and the state read afterwards into an updated or
 * failed outcome.
 */
#include "app/LoginItemActionRouter.hpp"

namespace quenly {

LoginItemOutcome LoginItemActionRouter::outcome(bool requestedEnabled, const std::optional<std::string>& errorMessage,
                                                LoginItemState stateAfter) {
    // An empty error string counts as no error. Enabling succeeds on enabled or requiresApproval,
    // disabling on disabled or needsRegistration; e.g. enable ending disabled fails with
    // enableRefusedMessage.
    if (errorMessage && !errorMessage->empty()) return LoginItemOutcome::failed(*errorMessage, stateAfter);
    if (requestedEnabled) {
        if (stateAfter == LoginItemState::enabled || stateAfter == LoginItemState::requiresApproval) {
            return LoginItemOutcome::updated(stateAfter);
        }
        return LoginItemOutcome::failed(enableRefusedMessage, stateAfter);
    }
    if (stateAfter == LoginItemState::disabled || stateAfter == LoginItemState::needsRegistration) {
        return LoginItemOutcome::updated(stateAfter);
    }
    return LoginItemOutcome::failed(disableRefusedMessage, stateAfter);
}

}  // namespace quenly
