#pragma once

#include "app/AudioDeviceRanking.hpp"

#include <string>
#include <vector>

namespace quenly {

// One device of a ranked list as its row shows it.
struct DeviceRowPresentation {
    std::int64_t rank = 0;
    AudioDevicePreference preference;
    bool isConnected = false;
    bool isInUse = false;
    bool isFirst = false;
    bool isLast = false;
    std::string detail;

    bool showsForget() const { return !isConnected; }
    bool operator==(const DeviceRowPresentation&) const = default;
};

// The rows of the device lists and their texts, without widgets.
class DeviceRankingPresenter {
public:
    static constexpr const char* separator = " · ";

    // One row per entry, in ranking order, whatever the uids hold.
    static std::vector<DeviceRowPresentation> rows(const AudioDeviceRanking& ranking,
                                                   const std::vector<AudioDevice>& connected,
                                                   AudioDeviceDirection direction);
    static std::string symbolName(AudioDeviceTransport transport);
    // Rank, name and detail, each followed by ". " but the last.
    static std::string accessibilityLabel(const DeviceRowPresentation& row);
    static std::string switchTooltip(bool isAllowed);
};

}  // namespace quenly
