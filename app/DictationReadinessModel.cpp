/*
 * Mirrors five coordinator values, each in its own Published member. The constructor seeds every
 * member with the coordinator's value at that moment, then subscribes to the matching coordinator
 * stream and copies each delivered value into it. settingsReadiness() combines three of the
 * mirrored values into one SettingsReadiness.
 */
#include "app/DictationReadinessModel.hpp"

#include "app/DictationCoordinator.hpp"

namespace quenly {

namespace {

// Every subscription below uses these options: the current value is sent on subscribing, and
// repeated equal values are dropped.
constexpr platform::runtime::SubscribeOptions repeatsDropped{.sendCurrentValue = true, .removeDuplicates = true};

}  // namespace

// Each handler captures this, so the model must stay at one address for its lifetime; the deleted
// copy operations also remove the implicit move.
DictationReadinessModel::DictationReadinessModel(DictationCoordinator& coordinator)
    : canChangeSpeechModel(coordinator.canChangeSpeechModel()),
      microphoneIsAuthorized(coordinator.microphoneIsAuthorized()),
      microphoneIsDenied(coordinator.microphoneIsDenied()),
      accessibilityIsAuthorized(coordinator.accessibilityIsAuthorized()),
      modelPreparation(coordinator.modelPreparation()) {
    observations_.push_back(coordinator.subscribeCanChangeSpeechModel(
        [this](const bool& value) { canChangeSpeechModel.set(value); }, repeatsDropped));
    observations_.push_back(coordinator.subscribeMicrophoneIsAuthorized(
        [this](const bool& value) { microphoneIsAuthorized.set(value); }, repeatsDropped));
    observations_.push_back(coordinator.subscribeMicrophoneIsDenied(
        [this](const bool& value) { microphoneIsDenied.set(value); }, repeatsDropped));
    observations_.push_back(coordinator.subscribeAccessibilityIsAuthorized(
        [this](const bool& value) { accessibilityIsAuthorized.set(value); }, repeatsDropped));
    observations_.push_back(coordinator.subscribeModelPreparation(
        [this](const ModelPreparationStage& value) { modelPreparation.set(value); }, repeatsDropped));
}

SettingsReadiness DictationReadinessModel::settingsReadiness() const {
    // Built from three mirrors only, so microphoneIsDenied and canChangeSpeechModel have no effect
    // here; during a downloading stage, for example, the third field is false.
    return {microphoneIsAuthorized.value(), accessibilityIsAuthorized.value(),
            modelPreparation.value().kind() == ModelPreparationStage::Kind::ready};
}

}  // namespace quenly
