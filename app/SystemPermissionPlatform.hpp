#pragma once

#include "app/PermissionService.hpp"
#include "platform/runtime/ThreadPool.hpp"

#include <atomic>
#include <memory>

namespace quenly {

// Permissions on a Linux desktop: the microphone as the sound server answers
// (probed on a worker at creation and at each request; there is no prompt),
// key injection when the X server offers XTEST and XInput 2.2.
class SystemPermissionPlatform final : public PermissionPlatform {
public:
    explicit SystemPermissionPlatform(platform::runtime::ThreadPool& workers);

    MicrophoneAuthorization microphoneAuthorization() override;
    void requestMicrophoneAccess(std::function<void(bool granted)> answer) override;
    bool isProcessTrusted() override;
    bool isProcessTrustedWithPrompt() override;
    void openSettings(std::string_view anchor) override;

private:
    // Shared with the workers, which may finish after this object is gone.
    struct State {
        std::atomic<MicrophoneAuthorization> microphone{MicrophoneAuthorization::notDetermined};
        void probe();
    };

    platform::runtime::ThreadPool& workers_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace quenly
