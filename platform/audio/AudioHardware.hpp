#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::audio {

enum class DeviceDirection { input, output };

// How a device is attached, as far as the sound server tells.
enum class DeviceTransport { builtIn, bluetooth, usb, virtualDevice, other };

struct DeviceInfo {
    std::string uid;   // the server's name of the device: stable across reconnections
    std::string name;  // its description, for people
    DeviceTransport transport = DeviceTransport::other;
    std::uint32_t objectID = 0;  // valid while the device stays connected; 0 is none

    bool operator==(const DeviceInfo&) const = default;
};

// The audio devices the sound server offers. Inputs are microphones (never
// monitors of outputs), outputs are speakers and headphones. A read that the
// server does not answer in time gives nothing, like a device that is absent.
// Safe to call from any thread.
class AudioHardware {
public:
    virtual ~AudioHardware() = default;

    // In the server's order; empty when the server cannot be read.
    virtual std::vector<DeviceInfo> devices(DeviceDirection direction) = 0;
    virtual std::optional<std::string> defaultDeviceUID(DeviceDirection direction) = 0;
    // The current identifier of the device of that direction with that uid.
    virtual std::optional<std::uint32_t> deviceID(DeviceDirection direction, std::string_view uid) = 0;

    // Called on a thread of the hardware layer, once per change of the
    // devices or defaults, and once a lost or silent server answers again.
    // Replaces the previous handler; once this returns, the previous one is
    // never called again. An empty handler removes it.
    virtual void setChangeHandler(std::function<void()> handler) = 0;
};

}  // namespace platform::audio
