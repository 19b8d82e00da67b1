#pragma once

#include "app/Domain.hpp"
#include "app/SettingsDisclosure.hpp"
#include "platform/runtime/Published.hpp"

#include <vector>

namespace quenly {

class DictationCoordinator;

// Mirrors the coordinator's model and permission values, so that a view observing it hears
// only of their changes, not of every level or phase. Keeps no reference to the coordinator.
// Main thread only.
class DictationReadinessModel {
public:
    explicit DictationReadinessModel(DictationCoordinator& coordinator);
    DictationReadinessModel(const DictationReadinessModel&) = delete;
    DictationReadinessModel& operator=(const DictationReadinessModel&) = delete;

    platform::runtime::Published<bool> canChangeSpeechModel;
    platform::runtime::Published<bool> microphoneIsAuthorized;
    platform::runtime::Published<bool> microphoneIsDenied;
    platform::runtime::Published<bool> accessibilityIsAuthorized;
    platform::runtime::Published<ModelPreparationStage> modelPreparation;

    SettingsReadiness settingsReadiness() const;

private:
    // Dropping them ends the mirroring; each handler reaches only this model.
    std::vector<platform::runtime::Subscription> observations_;
};

}  // namespace quenly
