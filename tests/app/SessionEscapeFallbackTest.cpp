/*
 * Drives a SessionEscapeFallback through a FakeRegistrar that counts registrations and
 * unregistrations. setActive registers only on a change into the active state and unregisters only
 * while a registration is held. A refused registration leaves the fallback inactive with
 * registrationDidFail set until the next attempt or a deactivation. The registered action runs
 * whichever onEscape is set when it is pressed, and does nothing once the fallback is gone.
 */
#include "app/SessionEscapeFallback.hpp"

#include "tests/app/DictationCoordinatorFakes.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

using namespace quenly;
using quenly::testing::FakeRegistrar;

namespace {

struct Fixture {
    std::shared_ptr<FakeRegistrar> registrar = std::make_shared<FakeRegistrar>();
    std::shared_ptr<SessionEscapeFallback> fallback = SessionEscapeFallback::create(registrar);
};

}  // namespace

TEST(SessionEscapeFallbackTest, StartsInactive) {
    Fixture f;
    EXPECT_FALSE(f.fallback->isActive());
    EXPECT_FALSE(f.fallback->registrationDidFail());
    EXPECT_EQ(f.registrar->registrations, 0);
}

TEST(SessionEscapeFallbackTest, ActivatingTwiceRegistersOnce) {
    Fixture f;
    f.fallback->setActive(true);
    f.fallback->setActive(true);
    EXPECT_TRUE(f.fallback->isActive());
    EXPECT_EQ(f.registrar->registrations, 1);
}

TEST(SessionEscapeFallbackTest, DeactivatingUnregistersOnceAndAnInactiveFallbackNotAtAll) {
    Fixture f;
    f.fallback->setActive(false);
    EXPECT_EQ(f.registrar->unregistrations, 0);
    f.fallback->setActive(true);
    f.fallback->setActive(false);
    f.fallback->setActive(false);
    EXPECT_FALSE(f.fallback->isActive());
    EXPECT_EQ(f.registrar->unregistrations, 1);
}

// Each activation while refused calls the registrar again, so the count climbs to 2 and then to 3
// on success.
TEST(SessionEscapeFallbackTest, RefusedRegistrationIsRetriedOnTheNextActivation) {
    Fixture f;
    f.registrar->refuses = true;
    f.fallback->setActive(true);
    EXPECT_FALSE(f.fallback->isActive());
    EXPECT_TRUE(f.fallback->registrationDidFail());

    f.fallback->setActive(true);
    EXPECT_EQ(f.registrar->registrations, 2);

    f.registrar->refuses = false;
    f.fallback->setActive(true);
    EXPECT_TRUE(f.fallback->isActive());
    EXPECT_FALSE(f.fallback->registrationDidFail());
    EXPECT_EQ(f.registrar->registrations, 3);
}

// No registration was held, so deactivating only clears the failure flag.
TEST(SessionEscapeFallbackTest, DeactivationClearsAFailedRegistrationWithoutUnregistering) {
    Fixture f;
    f.registrar->refuses = true;
    f.fallback->setActive(true);
    f.fallback->setActive(false);
    EXPECT_FALSE(f.fallback->registrationDidFail());
    EXPECT_EQ(f.registrar->unregistrations, 0);
}

TEST(SessionEscapeFallbackTest, PressRunsTheCurrentHandlerAndNothingOnceTheFallbackIsGone) {
    Fixture f;
    std::vector<int> presses;
    f.fallback->onEscape = [&] { presses.push_back(1); };
    f.fallback->setActive(true);
    // Replaced after activation: the press must still reach this newer handler.
    f.fallback->onEscape = [&] { presses.push_back(2); };
    f.registrar->action();
    EXPECT_EQ(presses, (std::vector<int>{2}));

    f.fallback->onEscape = nullptr;
    f.registrar->action();  // no handler: nothing
    EXPECT_EQ(presses, (std::vector<int>{2}));

    // Copied so it can be called after the fallback is released, when handler 3 must not run.
    const auto action = f.registrar->action;
    f.fallback->onEscape = [&] { presses.push_back(3); };
    f.fallback.reset();
    action();
    EXPECT_EQ(presses, (std::vector<int>{2}));
}
