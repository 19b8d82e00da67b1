#pragma once

#include "app/LoginItemService.hpp"

#include <optional>
#include <string>

namespace quenly {

// The result of a request to turn opening at login on or off.
class LoginItemOutcome {
public:
    enum class Kind { updated, failed };

    static LoginItemOutcome updated(LoginItemState state) { return LoginItemOutcome(Kind::updated, state); }
    static LoginItemOutcome failed(std::string message, LoginItemState state) {
        return LoginItemOutcome(Kind::failed, state, std::move(message));
    }

    Kind kind() const { return kind_; }
    LoginItemState state() const { return state_; }
    // The sentence for the user; empty when updated.
    const std::string& message() const { return message_; }

    bool operator==(const LoginItemOutcome&) const = default;

private:
    LoginItemOutcome(Kind kind, LoginItemState state, std::string message = {})
        : kind_(kind), state_(state), message_(std::move(message)) {}

    Kind kind_;
    LoginItemState state_;
    std::string message_;
};

class LoginItemActionRouter {
public:
    static constexpr const char* enableRefusedMessage =
        "The system did not enable Vellora at login. Check startup applications in system settings, then try again.";
    static constexpr const char* disableRefusedMessage =
        "The system did not turn off Vellora at login. Check startup applications in system settings, then try "
        "again.";

    // An error from the system wins; otherwise a request whose state did not follow is a failure.
    static LoginItemOutcome outcome(bool requestedEnabled, const std::optional<std::string>& errorMessage,
                                    LoginItemState stateAfter);
};

}  // namespace quenly
