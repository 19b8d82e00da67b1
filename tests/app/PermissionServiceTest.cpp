/*
 * Checks PermissionService against a fake platform on a ManualExecutor, whose virtual clock starts
 * at zero and moves only when a test advances it. The fake records each microphone request and
 * keeps its answer callback, so a test can reply in time, late, from another thread, or never. The
 * fixture spawns each request as a task with the argument 4, and the time-out test shows that this
 * is a four-second wait. Status reads, trust checks and settings anchors are expected to pass
 * straight through to the platform.
 */
#include "app/PermissionService.hpp"
#include "platform/runtime/ManualExecutor.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using namespace quenly;
using platform::runtime::ManualExecutor;
using platform::runtime::spawn;
using platform::runtime::TaskHandle;

namespace {

// Stands in for the operating system: reads return the public fields, and each request or prompt
// only bumps a counter, so the tests supply answers by hand.
class FakePermissionPlatform final : public PermissionPlatform {
public:
    MicrophoneAuthorization microphoneAuthorization() override { return status; }
    void requestMicrophoneAccess(std::function<void(bool)> answer) override {
        ++requests;
        // Only the latest callback is kept, and an undecided request finishes early only if a test
        // calls it.
        pendingAnswer = std::move(answer);
    }
    bool isProcessTrusted() override { return trusted; }
    bool isProcessTrustedWithPrompt() override {
        ++prompts;
        return trusted;
    }
    void openSettings(std::string_view anchor) override { opened.emplace_back(anchor); }

    MicrophoneAuthorization status = MicrophoneAuthorization::notDetermined;
    bool trusted = false;
    int requests = 0;
    int prompts = 0;
    std::function<void(bool)> pendingAnswer;
    std::vector<std::string> opened;
};

class PermissionServiceTest : public ::testing::Test {
protected:
    // Each call starts a fresh task, whose result is nullopt when the wait ends with no answer.
    TaskHandle<std::optional<bool>> request() { return spawn(executor, service.requestMicrophoneAccess(4)); }
    double now() { return executor.clock().uptime(); }

    ManualExecutor executor;
    std::shared_ptr<FakePermissionPlatform> platform = std::make_shared<FakePermissionPlatform>();
    PermissionService service{executor, platform};
};

TEST_F(PermissionServiceTest, DecidedStatusAnswersAtOnceWithoutAsking) {
    const std::pair<MicrophoneAuthorization, bool> cases[] = {{MicrophoneAuthorization::authorized, true},
                                                              {MicrophoneAuthorization::denied, false},
                                                              {MicrophoneAuthorization::restricted, false}};
    for (const auto& [status, expected] : cases) {
        platform->status = status;
        const auto handle = request();
        executor.runUntilIdle();
        ASSERT_TRUE(handle.isFinished());
        EXPECT_EQ(handle.result(), expected);
    }
    // No case reached the platform's prompt and no virtual time passed, so a decided status is
    // answered without any wait.
    EXPECT_EQ(platform->requests, 0);
    EXPECT_EQ(now(), 0.0);
}

TEST_F(PermissionServiceTest, AnAnswerBeforeTheTimeOutIsTheResult) {
    for (const bool granted : {true, false}) {
        const auto handle = request();
        executor.advance(1.5);
        ASSERT_TRUE(platform->pendingAnswer);
        platform->pendingAnswer(granted);
        executor.runUntilIdle();
        ASSERT_TRUE(handle.isFinished());
        EXPECT_EQ(handle.result(), granted);
    }
    EXPECT_EQ(platform->requests, 2);
    // Two rounds of 1.5 seconds each; giving the answer never advances the clock itself.
    EXPECT_DOUBLE_EQ(now(), 3.0);
}

TEST_F(PermissionServiceTest, NoAnswerGivesNothingAtExactlyTheTimeOut) {
    const auto handle = request();
    // 3.999 is still short of the four-second wait, and the next 0.001 reaches it exactly, so the
    // time-out fires at the boundary.
    executor.advance(3.999);
    EXPECT_FALSE(handle.isFinished());
    executor.advance(0.001);
    ASSERT_TRUE(handle.isFinished());
    EXPECT_EQ(handle.result(), std::nullopt);
    EXPECT_DOUBLE_EQ(now(), 4.0);

    platform->pendingAnswer(true);  // a late answer changes nothing
    executor.runUntilIdle();
    EXPECT_EQ(handle.result(), std::nullopt);
}

TEST_F(PermissionServiceTest, AnAnswerFromAnotherThreadIsTakenOnTheMainThread) {
    const auto handle = request();
    executor.runUntilIdle();
    // The copied callback runs on a separate thread that is joined before the executor runs, so
    // the result appears only once the executor has processed the answer.
    std::thread([answer = platform->pendingAnswer] { answer(true); }).join();
    executor.runUntil([&] { return handle.isFinished(); });
    EXPECT_EQ(handle.result(), true);
}

TEST_F(PermissionServiceTest, StatusReadsAndSettingsGoToThePlatform) {
    platform->status = MicrophoneAuthorization::restricted;
    platform->trusted = true;
    EXPECT_EQ(service.microphoneAuthorization(), MicrophoneAuthorization::restricted);
    EXPECT_TRUE(service.isProcessTrusted());
    EXPECT_TRUE(service.isProcessTrustedWithPrompt());
    // Only the prompting trust check counts as a prompt.
    EXPECT_EQ(platform->prompts, 1);
    service.openSystemSettings("Privacy_Microphone");
    EXPECT_EQ(platform->opened, std::vector<std::string>{"Privacy_Microphone"});
}

}  // namespace
