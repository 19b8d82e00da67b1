/*
 * Exercises the login item controller against a fake service. Each test first sets the fake's
 * current state, its stateAfterRequest or its failure, and only then calls setEnabled or refresh.
 * It then checks the returned outcome, the published state and failure message, and how many
 * register and unregister calls the fake received. The fixture's watch helper attaches counters to
 * both published values, so a test can show that only real changes notify subscribers.
 */
#include "app/LoginItemController.hpp"
#include "tests/app/SettingsServiceFakes.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace quenly;
using namespace quenly::testing;

namespace {

class LoginItemControllerTest : public ::testing::Test {
protected:
    // Shared with each controller built in a test, so changes made to the fake after construction
    // still reach later setEnabled and refresh calls, as the request tests rely on.
    std::shared_ptr<FakeLoginItemService> service = std::make_shared<FakeLoginItemService>();

    // Counts notifications of both published values.
    struct Notifications {
        int state = 0;
        int message = 0;
        // Kept in the struct rather than discarded, so the subscription handles live as long as
        // the counters they update.
        platform::runtime::Subscription a, b;
    };
    // Tests call this after their setup calls, so only later notifications are counted. Both
    // lambdas capture n by reference.
    void watch(LoginItemController& controller, Notifications& n) {
        n.a = controller.subscribeState([&n](const LoginItemState&) { ++n.state; });
        n.b = controller.subscribeFailureMessage([&n](const std::optional<std::string>&) { ++n.message; });
    }
};

}  // namespace

TEST_F(LoginItemControllerTest, StartsWithTheServiceState) {
    service->current = LoginItemState::enabled;
    LoginItemController controller(service);
    EXPECT_EQ(controller.state(), LoginItemState::enabled);
    EXPECT_EQ(controller.failureMessage(), std::nullopt);
}

// Both enable and disable are tried. With the service unavailable, neither reaches the fake, and
// each returns the same failed outcome carrying the unavailable message and state.
TEST_F(LoginItemControllerTest, UnavailableCallsNothingAndPublishesTheInstalledCopyMessage) {
    service->current = LoginItemState::unavailable;
    LoginItemController controller(service);
    for (bool enable : {true, false}) {
        const auto outcome = controller.setEnabled(enable);
        EXPECT_EQ(outcome, LoginItemOutcome::failed(LoginItemController::unavailableMessage, LoginItemState::unavailable));
    }
    EXPECT_EQ(service->registerCalls + service->unregisterCalls, 0);
    EXPECT_EQ(controller.state(), LoginItemState::unavailable);
    EXPECT_EQ(controller.failureMessage(), "Opening at login is only available in an installed copy of Vellora.");
}

// The published state is the one read from the service after the request, not the requested one:
// enabling yields requiresApproval here because the fake is told to report it.
TEST_F(LoginItemControllerTest, RequestsPublishTheStateReadAfterwards) {
    LoginItemController controller(service);
    service->stateAfterRequest = LoginItemState::requiresApproval;
    EXPECT_EQ(controller.setEnabled(true), LoginItemOutcome::updated(LoginItemState::requiresApproval));
    EXPECT_EQ(service->registerCalls, 1);
    EXPECT_EQ(controller.state(), LoginItemState::requiresApproval);
    EXPECT_EQ(controller.failureMessage(), std::nullopt);

    service->stateAfterRequest = LoginItemState::needsRegistration;
    EXPECT_EQ(controller.setEnabled(false), LoginItemOutcome::updated(LoginItemState::needsRegistration));
    EXPECT_EQ(service->unregisterCalls, 1);
}

// A non-empty failure is published verbatim even though the state read back is enabled. An empty
// failure string is replaced by the router's enableRefusedMessage. Resetting the failure to no
// value gives an updated outcome and clears the message.
TEST_F(LoginItemControllerTest, AnErrorWinsAndAnEmptyDescriptionFallsThrough) {
    LoginItemController controller(service);
    service->failure = "Read-only file system";
    service->stateAfterRequest = LoginItemState::enabled;
    EXPECT_EQ(controller.setEnabled(true), LoginItemOutcome::failed("Read-only file system", LoginItemState::enabled));
    EXPECT_EQ(controller.failureMessage(), "Read-only file system");

    service->failure = "";
    service->stateAfterRequest = LoginItemState::disabled;
    EXPECT_EQ(controller.setEnabled(true),
              LoginItemOutcome::failed(LoginItemActionRouter::enableRefusedMessage, LoginItemState::disabled));
    EXPECT_EQ(controller.failureMessage(), LoginItemActionRouter::enableRefusedMessage);

    service->failure.reset();
    service->stateAfterRequest = LoginItemState::enabled;
    EXPECT_EQ(controller.setEnabled(true), LoginItemOutcome::updated(LoginItemState::enabled));
    EXPECT_EQ(controller.failureMessage(), std::nullopt);
}

// The setEnabled call leaves a denied failure message before watching starts, so its notifications
// are not counted.
TEST_F(LoginItemControllerTest, RefreshPublishesOnlyAChangedState) {
    LoginItemController controller(service);
    service->failure = "denied";
    controller.setEnabled(true);
    Notifications n;
    watch(controller, n);

    controller.refresh();  // unchanged: the earlier message stays
    EXPECT_EQ(controller.failureMessage(), "denied");
    EXPECT_EQ(n.state + n.message, 0);

    // A changed state publishes the new state and a cleared message, one notification each.
    service->current = LoginItemState::enabled;
    controller.refresh();
    EXPECT_EQ(controller.state(), LoginItemState::enabled);
    EXPECT_EQ(controller.failureMessage(), std::nullopt);
    EXPECT_EQ(n.state, 1);
    EXPECT_EQ(n.message, 1);
}

// With the state unavailable, a second setEnabled republishes the same state and message, so no
// counter moves.
TEST_F(LoginItemControllerTest, AnUnchangedPublishNotifiesNobody) {
    service->current = LoginItemState::unavailable;
    LoginItemController controller(service);
    controller.setEnabled(true);
    Notifications n;
    watch(controller, n);
    controller.setEnabled(true);  // same state, same message
    EXPECT_EQ(n.state + n.message, 0);

    // The refresh from unavailable to disabled changes the state and clears the message, giving
    // one notification of each. The setEnabled(false) that follows leaves both unchanged, so the
    // counts stay at one.
    service->current = LoginItemState::disabled;
    controller.refresh();
    service->stateAfterRequest = LoginItemState::disabled;
    controller.setEnabled(false);  // the state stays disabled, no message before or after
    EXPECT_EQ(n.state, 1);
    EXPECT_EQ(n.message, 1);
}
