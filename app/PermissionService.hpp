#pragma once

#include "platform/runtime/MainExecutor.hpp"
#include "platform/runtime/Task.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace quenly {

enum class MicrophoneAuthorization { notDetermined, restricted, denied, authorized };

// What the system says about this program's permissions.
class PermissionPlatform {
public:
    virtual ~PermissionPlatform() = default;

    // Without blocking.
    virtual MicrophoneAuthorization microphoneAuthorization() = 0;
    // Asks for microphone access. `answer` runs on any thread with the
    // decision, or never when none comes.
    virtual void requestMicrophoneAccess(std::function<void(bool granted)> answer) = 0;
    // Whether synthetic key presses and the key tap are allowed.
    virtual bool isProcessTrusted() = 0;
    // The same, and the system may prompt the user when not trusted.
    virtual bool isProcessTrustedWithPrompt() = 0;
    // Opens the system's settings for the pane named by `anchor`, where it can.
    virtual void openSettings(std::string_view anchor) = 0;
};

// Microphone and key-injection permissions, and the settings where the user
// grants them. Main thread only.
class PermissionService {
public:
    PermissionService(platform::runtime::MainExecutor& executor, std::shared_ptr<PermissionPlatform> platform);

    // True when access is granted, false when refused, nothing when no
    // answer came within `timeout` seconds (the result comes at the time-out).
    platform::runtime::Task<std::optional<bool>> requestMicrophoneAccess(double timeout);
    // "Privacy_Microphone" or "Privacy_Accessibility".
    void openSystemSettings(std::string_view anchor);

    MicrophoneAuthorization microphoneAuthorization();
    bool isProcessTrusted();
    bool isProcessTrustedWithPrompt();

private:
    platform::runtime::MainExecutor& executor_;
    std::shared_ptr<PermissionPlatform> platform_;
};

}  // namespace quenly
