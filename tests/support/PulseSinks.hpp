#pragma once

// Null sinks of the test daemon, loaded under names no other test uses, and
// the playback streams on them.

#include "tests/support/PulseTestServer.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

namespace testsupport {

// The index + 1 of the sink of that name (the device's objectID); none when it is not loaded.
inline std::optional<std::uint32_t> sinkObjectID(const std::string& name) {
    std::istringstream lines(runProgram({"pactl", "list", "short", "sinks"}));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::uint32_t index = 0;
        std::string sinkName;
        if (fields >> index >> sinkName && sinkName == name) return index + 1;
    }
    return std::nullopt;
}

// The first playback stream on the sink of that objectID.
inline std::optional<std::uint32_t> sinkInputOn(std::uint32_t objectID) {
    std::istringstream lines(runProgram({"pactl", "list", "short", "sink-inputs"}));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::uint32_t index = 0, sink = 0;
        if (fields >> index >> sink && sink + 1 == objectID) return index;
    }
    return std::nullopt;
}

// Ends a playback stream as `pacmd kill-sink-input` does (pactl has no such
// command); throws when the server refuses.
void killSinkInput(std::uint32_t index);

// The sample spec of the sink of that name as pactl shows it ("float32le 2ch 48000Hz");
// empty when it is not loaded.
inline std::string sinkSampleSpec(const std::string& name) {
    std::istringstream lines(runProgram({"pactl", "list", "short", "sinks"}));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string index, sinkName, driver, format, channels, rate;
        if (fields >> index >> sinkName >> driver >> format >> channels >> rate && sinkName == name) {
            return format + " " + channels + " " + rate;
        }
    }
    return "";
}

// A null sink of 2 channels of 32-bit float, at 48 kHz unless asked otherwise, unloaded
// at the end. The server may switch an idle sink to a new stream's rate (44.1 kHz to 48).
struct NullSink {
    explicit NullSink(int rate = 48000)
        : module{"module-null-sink",
                 {"sink_name=" + name, "rate=" + std::to_string(rate), "format=float32le", "channels=2",
                  "channel_map=front-left,front-right"}} {}

    std::string name = uniqueName("quenly-sink");
    PulseModule module;
    std::uint32_t objectID() const { return sinkObjectID(name).value(); }
};

}  // namespace testsupport
