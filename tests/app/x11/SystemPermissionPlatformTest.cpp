// Permissions from the test X server and the test sound server.
#include "app/SystemPermissionPlatform.hpp"
#include "platform/foundation/Environment.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>

using namespace quenly;
using platform::foundation::ScopedEnvironment;
using namespace std::chrono_literals;

namespace {

class SystemPermissionPlatformTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Both the X display and the sound server must be present; the tests talk to the real
        // servers.
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run the tests through scripts/with-test-servers";
        ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "run the tests through scripts/with-test-servers";
    }

    // The answer to one request, or nothing when none came in time.
    std::optional<bool> request(SystemPermissionPlatform& platform) {
        // The callback holds the promise through a shared_ptr, so an answer that comes after the
        // wait times out still has a live promise to set.
        auto answered = std::make_shared<std::promise<bool>>();
        auto answer = answered->get_future();
        platform.requestMicrophoneAccess([answered](bool granted) { answered->set_value(granted); });
        // Waits up to four real seconds; with no answer by then the result is empty.
        if (answer.wait_for(4s) != std::future_status::ready) return std::nullopt;
        return answer.get();
    }

    // One worker thread, handed to each SystemPermissionPlatform under test.
    platform::runtime::ThreadPool workers{1};
};

TEST_F(SystemPermissionPlatformTest, TheTestSoundServerAuthorisesTheMicrophone) {
    SystemPermissionPlatform platform(workers);
    EXPECT_EQ(request(platform), true);
    EXPECT_EQ(platform.microphoneAuthorization(), MicrophoneAuthorization::authorized);
}

TEST_F(SystemPermissionPlatformTest, AMissingSoundServerLeavesTheMicrophoneUndetermined) {
    // Points PULSE_SERVER at a socket path that no server listens on.
    const ScopedEnvironment server("PULSE_SERVER", "unix:/nonexistent/quenly/native");
    SystemPermissionPlatform platform(workers);
    // No answer comes within the wait, and the authorization stays notDetermined.
    EXPECT_EQ(request(platform), std::nullopt);
    EXPECT_EQ(platform.microphoneAuthorization(), MicrophoneAuthorization::notDetermined);
}

TEST_F(SystemPermissionPlatformTest, TrustedOnTheTestDisplayButNotWithoutOne) {
    SystemPermissionPlatform platform(workers);
    EXPECT_TRUE(platform.isProcessTrusted());
    EXPECT_TRUE(platform.isProcessTrustedWithPrompt());

    // DISPLAY is copied before unsetenv, because the pointer getenv returns may no longer be valid
    // afterwards.
    const std::string display = std::getenv("DISPLAY");
    unsetenv("DISPLAY");
    EXPECT_FALSE(platform.isProcessTrusted());
    // EXPECT does not stop the test, so DISPLAY is always restored, with overwrite 1, for the
    // tests that follow.
    setenv("DISPLAY", display.c_str(), 1);
}

}  // namespace
