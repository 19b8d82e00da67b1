/*
 * Holds the login-item state and the last failure message as published values for the settings,
 * and routes on/off requests through the service and LoginItemActionRouter. Every change goes
 * through publish, which sets a value only when it differs.
 */
#include "app/LoginItemController.hpp"

#include <exception>

namespace quenly {

LoginItemController::LoginItemController(std::shared_ptr<LoginItemService> service)
    : service_(std::move(service)), state_(service_->state()) {}

LoginItemOutcome LoginItemController::setEnabled(bool enabled) {
    // Unavailable is answered from the cached state without calling the service.
    if (state() == LoginItemState::unavailable) {
        publish(LoginItemState::unavailable, unavailableMessage);
        return LoginItemOutcome::failed(unavailableMessage, LoginItemState::unavailable);
    }
    std::optional<std::string> errorMessage;
    try {
        if (enabled) {
            service_->registerItem();
        } else {
            service_->unregisterItem();
        }
    } catch (const std::exception& error) {
        errorMessage = error.what();
    }
    // The state is re-read after the call because registerItem and unregisterItem return nothing;
    // a success publishes nullopt, clearing any earlier message.
    const auto outcome = LoginItemActionRouter::outcome(enabled, errorMessage, service_->state());
    publish(outcome.state(), outcome.kind() == LoginItemOutcome::Kind::failed
                                 ? std::optional<std::string>(outcome.message())
                                 : std::nullopt);
    return outcome;
}

void LoginItemController::refresh() {
    const auto current = service_->state();
    if (current != state()) publish(current, std::nullopt);
}

void LoginItemController::publish(LoginItemState state, std::optional<std::string> failureMessage) {
    if (state != state_.value()) state_.set(state);
    if (failureMessage != failureMessage_.value()) failureMessage_.set(std::move(failureMessage));
}

}  // namespace quenly
