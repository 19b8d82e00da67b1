#pragma once

#include "app/Domain.hpp"
#include "platform/runtime/Published.hpp"

#include <optional>
#include <string>
#include <vector>

namespace quenly {

class DictationCoordinator;
class SettingsStore;

// The status panel's mirror of the coordinator's phase and status message and of the chosen
// palette, so that the panel hears of nothing else the two publish. Main thread only.
class MenuBarStatus {
public:
    MenuBarStatus(DictationCoordinator& coordinator, SettingsStore& settings);
    MenuBarStatus(const MenuBarStatus&) = delete;
    MenuBarStatus& operator=(const MenuBarStatus&) = delete;

    platform::runtime::Published<DictationPhase> phase;
    platform::runtime::Published<std::optional<std::string>> statusMessage;
    platform::runtime::Published<WaveformPalette> waveformPalette;

private:
    std::vector<platform::runtime::Subscription> observations_;
};

}  // namespace quenly
