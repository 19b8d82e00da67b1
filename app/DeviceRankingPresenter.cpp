/*
 * Turns an audio device ranking and the list of connected devices into one display row per ranked
 * preference, and supplies the symbol name, accessibility label and switch tooltip text for those
 * rows. rows resolves the ranking once against the connected devices, then marks each preference
 * as connected, in use, first or last and builds its detail text through the local detail helper;
 * the other three functions are plain lookups from a row or a value.
 */
#include "app/DeviceRankingPresenter.hpp"

#include <algorithm>

namespace quenly {

namespace {

std::string detail(const AudioDevicePreference& preference, bool isInUse, bool isConnected,
                   AudioDeviceDirection direction) {
    // Precedence is blocked, then in use, then connected: a blocked preference reads "Blocked"
    // even when it is the connected device, because the allowed flag is tested first.
    std::string text = !preference.isAllowed ? "Blocked"
                       : isInUse             ? "In use"
                       : isConnected         ? "Connected"
                                             : "Not connected";
    // The call-quality note is added only for allowed Bluetooth devices in the input list; an
    // allowed Bluetooth entry in use reads "In use", the separator, then the note.
    if (direction == AudioDeviceDirection::input && preference.transport == AudioDeviceTransport::bluetooth &&
        preference.isAllowed) {
        text += std::string(DeviceRankingPresenter::separator) +
                "Recording from it switches the headphones to call-quality audio";
    }
    return text;
}

}  // namespace

std::vector<DeviceRowPresentation> DeviceRankingPresenter::rows(const AudioDeviceRanking& ranking,
                                                                const std::vector<AudioDevice>& connected,
                                                                AudioDeviceDirection direction) {
    // Resolved once before the loop so every row compares against the same chosen device.
    const AudioDeviceResolution resolution = ranking.resolve(connected);
    // Any other resolution kind marks no row in use, so chosen is only read when it names a
    // device.
    const bool hasInUse = resolution.kind == AudioDeviceResolution::Kind::device;
    const std::size_t count = ranking.preferences.size();
    std::vector<DeviceRowPresentation> shown;
    for (std::size_t index = 0; index < count; ++index) {
        const AudioDevicePreference& preference = ranking.preferences[index];
        DeviceRowPresentation row;
        // Ranks are one-based: the third preference gets rank 3.
        row.rank = static_cast<std::int64_t>(index) + 1;
        row.preference = preference;
        // Matched by uid only; duplicate uids in the ranking make each matching row connected, and
        // each in use when that uid is chosen.
        row.isConnected = std::any_of(connected.begin(), connected.end(),
                                      [&](const AudioDevice& device) { return device.uid == preference.uid; });
        row.isInUse = hasInUse && preference.uid == resolution.chosen.uid;
        row.isFirst = index == 0;
        // With a single preference the row is both first and last; an empty ranking yields no
        // rows.
        row.isLast = index + 1 == count;
        row.detail = detail(preference, row.isInUse, row.isConnected, direction);
        shown.push_back(std::move(row));
    }
    return shown;
}

std::string DeviceRankingPresenter::symbolName(AudioDeviceTransport transport) {
    switch (transport) {
        case AudioDeviceTransport::builtIn: return "laptopcomputer";
        case AudioDeviceTransport::bluetooth: return "headphones";
        case AudioDeviceTransport::usb: return "cable.connector";
        case AudioDeviceTransport::virtual_: return "waveform";
        case AudioDeviceTransport::other: return "speaker.wave.2";
    }
    // Reached only for a value outside the listed enumerators, which gets an empty name.
    return {};
}

std::string DeviceRankingPresenter::accessibilityLabel(const DeviceRowPresentation& row) {
    return std::to_string(row.rank) + ". " + row.preference.name + ". " + row.detail;
}

std::string DeviceRankingPresenter::switchTooltip(bool isAllowed) {
    return isAllowed ? "Allowed. Turn off to never use this device." : "Blocked. Vellora will never use this device.";
}

}  // namespace quenly
