#pragma once

#include "app/Domain.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quenly {

enum class AudioDeviceDirection { input, output };

template <>
struct RawValues<AudioDeviceDirection> {
    static constexpr std::array<std::pair<AudioDeviceDirection, std::string_view>, 2> table{{
        {AudioDeviceDirection::input, "input"},
        {AudioDeviceDirection::output, "output"},
    }};
    static constexpr std::array<AudioDeviceDirection, 2> cases{AudioDeviceDirection::input,
                                                               AudioDeviceDirection::output};
};

// How a device is attached; the raw values are what the rankings store.
enum class AudioDeviceTransport { builtIn, bluetooth, usb, virtual_, other };

template <>
struct RawValues<AudioDeviceTransport> {
    static constexpr std::array<std::pair<AudioDeviceTransport, std::string_view>, 5> table{{
        {AudioDeviceTransport::builtIn, "builtIn"},
        {AudioDeviceTransport::bluetooth, "bluetooth"},
        {AudioDeviceTransport::usb, "usb"},
        {AudioDeviceTransport::virtual_, "virtual"},
        {AudioDeviceTransport::other, "other"},
    }};
    static constexpr std::array<AudioDeviceTransport, 5> cases{
        AudioDeviceTransport::builtIn, AudioDeviceTransport::bluetooth, AudioDeviceTransport::usb,
        AudioDeviceTransport::virtual_, AudioDeviceTransport::other};
};

// A device as enumerated now. `objectID` is valid only while it stays
// connected; 0 stands for none.
struct AudioDevice {
    std::string uid;
    std::string name;
    AudioDeviceTransport transport = AudioDeviceTransport::other;
    std::uint32_t objectID = 0;

    const std::string& id() const { return uid; }
    bool operator==(const AudioDevice&) const = default;
};

// One entry of a ranking, as last seen.
struct AudioDevicePreference {
    std::string uid;
    std::string name;
    AudioDeviceTransport transport = AudioDeviceTransport::other;
    bool isAllowed = true;

    const std::string& id() const { return uid; }
    bool operator==(const AudioDevicePreference&) const = default;
};

// What resolving a ranking against the connected devices gives.
struct AudioDeviceResolution {
    enum class Kind { device, noneAllowed, noneConnected };

    static AudioDeviceResolution device(AudioDevice chosen) { return {Kind::device, std::move(chosen)}; }
    static AudioDeviceResolution noneAllowed() { return {Kind::noneAllowed, {}}; }
    static AudioDeviceResolution noneConnected() { return {Kind::noneConnected, {}}; }

    Kind kind = Kind::noneConnected;
    AudioDevice chosen;  // only for Kind::device

    bool operator==(const AudioDeviceResolution& other) const {
        return kind == other.kind && (kind != Kind::device || chosen == other.chosen);
    }
};

// The user's ordered allow-list of the devices of one direction; index 0 is
// the most preferred. The device used is the highest entry that is both
// allowed and connected.
struct AudioDeviceRanking {
    std::vector<AudioDevicePreference> preferences;

    // A ranking that knows every connected device, names and transports
    // brought up to date; new devices are appended, allowed. Only into an
    // empty ranking does the system default go first.
    AudioDeviceRanking merging(const std::vector<AudioDevice>& connected,
                               const std::optional<std::string>& systemDefaultUID) const;
    AudioDeviceResolution resolve(const std::vector<AudioDevice>& connected) const;

    void setAllowed(bool isAllowed, std::string_view uid);
    // Negative offsets move up; the target is clamped to the list.
    void move(std::string_view uid, std::int64_t offset);
    void forget(std::string_view uid);

    // {"preferences":[{"uid":…,"name":…,"transport":…,"isAllowed":…},…]}
    std::string encoded() const;
    // Every key and type is checked; throws DecodingError, never returns a
    // partial ranking.
    static AudioDeviceRanking decode(std::string_view json);

    bool operator==(const AudioDeviceRanking&) const = default;
};

}  // namespace quenly
