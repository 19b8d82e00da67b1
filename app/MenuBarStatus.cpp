/*
 * Copies the coordinator's phase and status message and the settings' waveform palette into its
 * own Published values. Each is seeded with the current value, then kept current by subscriptions
 * that drop repeated values. The subscriptions live in observations_ and their callbacks capture
 * this, so the object must not be copied.
 */
#include "app/MenuBarStatus.hpp"

#include "app/DictationCoordinator.hpp"
#include "app/SettingsStore.hpp"

namespace quenly {

namespace {

constexpr platform::runtime::SubscribeOptions repeatsDropped{.removeDuplicates = true};

}  // namespace

MenuBarStatus::MenuBarStatus(DictationCoordinator& coordinator, SettingsStore& settings)
    : phase(coordinator.phase()),
      statusMessage(coordinator.statusMessage()),
      waveformPalette(settings.waveformPalette()) {
    observations_.push_back(
        coordinator.subscribePhase([this](const DictationPhase& value) { phase.set(value); }, repeatsDropped));
    observations_.push_back(coordinator.subscribeStatusMessage(
        [this](const std::optional<std::string>& value) { statusMessage.set(value); }, repeatsDropped));
    observations_.push_back(settings.subscribeWaveformPalette(
        [this](const WaveformPalette& value) { waveformPalette.set(value); }, repeatsDropped));
}

}  // namespace quenly
