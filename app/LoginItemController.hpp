#pragma once

#include "app/LoginItemActionRouter.hpp"
#include "app/LoginItemService.hpp"
#include "platform/runtime/Published.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quenly {

// The open-at-login switch of the settings: the last known state and the message of the
// last failed request. Main thread only.
class LoginItemController {
public:
    static constexpr const char* unavailableMessage =
        "Opening at login is only available in an installed copy of Vellora.";

    // Starts with the service's current state and no message.
    explicit LoginItemController(std::shared_ptr<LoginItemService> service);

    LoginItemState state() const { return state_.value(); }
    const std::optional<std::string>& failureMessage() const { return failureMessage_.value(); }

    platform::runtime::Subscription subscribeState(std::function<void(const LoginItemState&)> observer,
                                                   platform::runtime::SubscribeOptions options = {}) {
        return state_.subscribe(std::move(observer), options);
    }
    platform::runtime::Subscription subscribeFailureMessage(
        std::function<void(const std::optional<std::string>&)> observer, platform::runtime::SubscribeOptions options = {}) {
        return failureMessage_.subscribe(std::move(observer), options);
    }

    // Asks the service and publishes the resulting state and message; callers may ignore the result.
    LoginItemOutcome setEnabled(bool enabled);
    // Re-reads the service; a changed state is published with no message, an unchanged one keeps it.
    void refresh();

private:
    void publish(LoginItemState state, std::optional<std::string> failureMessage);

    std::shared_ptr<LoginItemService> service_;
    platform::runtime::Published<LoginItemState> state_;
    platform::runtime::Published<std::optional<std::string>> failureMessage_;
};

}  // namespace quenly
