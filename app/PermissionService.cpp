/*
 * Asks for microphone access and forwards the other permission queries to the platform. An
 * undetermined authorization starts a sleeping task on the main executor and a platform request,
 * whose answer is posted back to that executor. The first answer that arrives before the sleep
 * ends is stored and cancels the sleep, so the caller resumes at the answer or at the time-out.
 */
#include "app/PermissionService.hpp"

#include <utility>

namespace quenly {

using platform::runtime::sleepFor;
using platform::runtime::spawn;
using platform::runtime::Task;
using platform::runtime::TaskHandle;

namespace {

// The outcome of one access request, shared with the platform's answer.
struct AccessRequest {
    // Stays empty when the time-out comes first.
    std::optional<bool> answer;
    std::optional<TaskHandle<>> wait;
};

// Ends at the time-out, or early when the answer cancels it.
Task<> waitForAnswer(double timeout) { co_await sleepFor(timeout); }

}  // namespace

PermissionService::PermissionService(platform::runtime::MainExecutor& executor,
                                     std::shared_ptr<PermissionPlatform> platform)
    : executor_(executor), platform_(std::move(platform)) {}

Task<std::optional<bool>> PermissionService::requestMicrophoneAccess(double timeout) {
    switch (platform_->microphoneAuthorization()) {
        case MicrophoneAuthorization::authorized:
            co_return true;
        case MicrophoneAuthorization::denied:
        case MicrophoneAuthorization::restricted:
            co_return false;
        case MicrophoneAuthorization::notDetermined:
            break;
    }
    auto request = std::make_shared<AccessRequest>();
    request->wait = spawn(executor_, waitForAnswer(timeout));
    // The request is shared, so the platform callback may run after the coroutine has returned.
    platform_->requestMicrophoneAccess([request, &executor = executor_](bool granted) {
        executor.post([request, granted] {
            // Answers that arrive after the wait has finished are dropped, and only the first
            // answer is stored.
            if (!request->wait->isFinished() && !request->answer) {
                request->answer = granted;
                request->wait->cancel();
            }
        });
    });
    co_await *request->wait;
    co_return request->answer;
}

void PermissionService::openSystemSettings(std::string_view anchor) { platform_->openSettings(anchor); }

MicrophoneAuthorization PermissionService::microphoneAuthorization() { return platform_->microphoneAuthorization(); }

bool PermissionService::isProcessTrusted() { return platform_->isProcessTrusted(); }

bool PermissionService::isProcessTrustedWithPrompt() { return platform_->isProcessTrustedWithPrompt(); }

}  // namespace quenly
