/*
 * Adapts platform probes to the permission port. The microphone status lives in a shared atomic
 * that worker jobs refresh, while input trust and the settings pane go straight to the platform.
 */
#include "app/SystemPermissionPlatform.hpp"

#include "platform/input/InputTrust.hpp"
#include "platform/system/MicrophoneProbe.hpp"
#include "platform/system/SystemSettings.hpp"

namespace quenly {

using platform::system::MicrophoneAccess;

void SystemPermissionPlatform::State::probe() {
    // Each probe result maps one to one onto the app's authorization value; the store is atomic
    // because workers write it while the main thread reads.
    switch (platform::system::MicrophoneProbe::probe()) {
        case MicrophoneAccess::authorized:
            microphone = MicrophoneAuthorization::authorized;
            break;
        case MicrophoneAccess::denied:
            microphone = MicrophoneAuthorization::denied;
            break;
        case MicrophoneAccess::notDetermined:
            microphone = MicrophoneAuthorization::notDetermined;
            break;
    }
}

SystemPermissionPlatform::SystemPermissionPlatform(platform::runtime::ThreadPool& workers) : workers_(workers) {
    (void)workers_.submit([state = state_] { state->probe(); });
}

MicrophoneAuthorization SystemPermissionPlatform::microphoneAuthorization() { return state_->microphone.load(); }

// Without an answer from the sound server the request stays unanswered.
void SystemPermissionPlatform::requestMicrophoneAccess(std::function<void(bool granted)> answer) {
    (void)workers_.submit([state = state_, answer = std::move(answer)] {
        state->probe();
        const auto status = state->microphone.load();
        if (status != MicrophoneAuthorization::notDetermined) {
            answer(status == MicrophoneAuthorization::authorized);
        }
    });
}

bool SystemPermissionPlatform::isProcessTrusted() { return platform::input::InputTrust::isTrusted(); }

// No prompt exists here, so the prompting check is the plain one.
bool SystemPermissionPlatform::isProcessTrustedWithPrompt() { return isProcessTrusted(); }

void SystemPermissionPlatform::openSettings(std::string_view anchor) { platform::system::SystemSettings::openPane(anchor); }

}  // namespace quenly
