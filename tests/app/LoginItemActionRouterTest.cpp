/*
 * Tests how a login-item toggle result becomes an outcome: the system's error text wins when
 * present and non-empty. Otherwise enabling counts as done only when the state afterwards is
 * enabled or requiresApproval, and disabling only when it is disabled or needsRegistration.
 * Anything else fails with the refused message for that direction, carrying the state actually
 * reached.
 */
#include "app/LoginItemActionRouter.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace quenly;

TEST(LoginItemActionRouterTest, OutcomeTable) {
    using S = LoginItemState;
    const auto enableRefused = LoginItemActionRouter::enableRefusedMessage;
    const auto disableRefused = LoginItemActionRouter::disableRefusedMessage;
    struct Case {
        bool enable;
        std::optional<std::string> error;
        S after;
        LoginItemOutcome expected;
    };
    // An empty error string counts as no error: enabling with "" still succeeds when the state is
    // enabled.
    const std::vector<Case> cases = {
        {true, std::nullopt, S::enabled, LoginItemOutcome::updated(S::enabled)},
        {true, std::nullopt, S::requiresApproval, LoginItemOutcome::updated(S::requiresApproval)},
        {true, std::nullopt, S::disabled, LoginItemOutcome::failed(enableRefused, S::disabled)},
        {true, std::nullopt, S::needsRegistration, LoginItemOutcome::failed(enableRefused, S::needsRegistration)},
        {true, std::nullopt, S::unavailable, LoginItemOutcome::failed(enableRefused, S::unavailable)},
        {true, "Permission denied", S::enabled, LoginItemOutcome::failed("Permission denied", S::enabled)},
        {true, "", S::enabled, LoginItemOutcome::updated(S::enabled)},
        {true, "", S::disabled, LoginItemOutcome::failed(enableRefused, S::disabled)},
        {false, std::nullopt, S::disabled, LoginItemOutcome::updated(S::disabled)},
        {false, std::nullopt, S::needsRegistration, LoginItemOutcome::updated(S::needsRegistration)},
        {false, std::nullopt, S::enabled, LoginItemOutcome::failed(disableRefused, S::enabled)},
        {false, std::nullopt, S::requiresApproval, LoginItemOutcome::failed(disableRefused, S::requiresApproval)},
        {false, "Read-only file system", S::disabled, LoginItemOutcome::failed("Read-only file system", S::disabled)},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        // The row index in the message identifies a failing case.
        EXPECT_EQ(LoginItemActionRouter::outcome(c.enable, c.error, c.after), c.expected) << "case " << i;
    }
    // The refused texts are checked word for word, so any change to their wording must update this
    // test.
    EXPECT_STREQ(enableRefused,
                 "The system did not enable Vellora at login. Check startup applications in system settings, then try "
                 "again.");
    EXPECT_STREQ(disableRefused,
                 "The system did not turn off Vellora at login. Check startup applications in system settings, then "
                 "try again.");
}
