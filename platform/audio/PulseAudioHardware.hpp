#pragma once

#include "platform/audio/AudioHardware.hpp"

#include <memory>
#include <optional>
#include <string>

namespace platform::audio {

// AudioHardware over a PulseAudio (or PipeWire-Pulse) server, on one loop
// thread of its own. Inputs are the sources that are not monitors, outputs
// the sinks; objectID is the server's index + 1. Never starts a server. A
// lost connection is remade in the background, backing off from 1 s to 30 s.
class PulseAudioHardware final : public AudioHardware {
public:
    struct Options {
        std::optional<std::string> server;  // none: the server libpulse finds
        double timeout = 1.0;               // longest wait for one answer
    };

    explicit PulseAudioHardware(Options options);
    PulseAudioHardware() : PulseAudioHardware(Options{}) {}
    ~PulseAudioHardware() override;
    PulseAudioHardware(const PulseAudioHardware&) = delete;
    PulseAudioHardware& operator=(const PulseAudioHardware&) = delete;

    std::vector<DeviceInfo> devices(DeviceDirection direction) override;
    std::optional<std::string> defaultDeviceUID(DeviceDirection direction) override;
    std::optional<std::uint32_t> deviceID(DeviceDirection direction, std::string_view uid) override;
    void setChangeHandler(std::function<void()> handler) override;

private:
    class Connection;
    std::unique_ptr<Connection> connection_;
};

}  // namespace platform::audio
