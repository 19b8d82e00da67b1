#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform::audio {

// Results of the record-stream calls: 0 is success; the named failures below,
// or minus a PulseAudio error code (PA_ERR_*) for anything the server refuses.
namespace recordStatus {
constexpr int ok = 0;
// The input device changed its sample rate or channel count while the
// stream was being set up.
constexpr int formatChanged = -10868;
constexpr int uninitialized = -10867;
constexpr int tooManyFrames = -10874;
}  // namespace recordStatus

// Interleaved 32-bit float frames at the client format; called on the
// stream's own thread. The status it returns is only informative.
using RecordReader = int (*)(void* context, const float* interleaved, std::uint32_t frames);

struct DeviceFormat {
    double sampleRate = 0;
    std::uint32_t channelCount = 0;
};

// One input-only record stream, set up step by step like a hardware audio
// unit so that each step can fail on its own. Not thread-safe: one thread
// drives it; only the reader runs on another.
class RecordStream {
public:
    virtual ~RecordStream() = default;

    virtual int enableInput(bool enabled) = 0;
    // Record streams play nothing: enabling output fails.
    virtual int enableOutput(bool enabled) = 0;
    // The device by identifier; when `expectedUID` is given, an identifier
    // now carrying another device is refused.
    virtual int selectDevice(std::uint32_t objectID, const std::optional<std::string>& expectedUID) = 0;
    // The current identifier of the input device with that uid.
    virtual std::optional<std::uint32_t> lookUpDevice(std::string_view uid) = 0;
    // The selected device's own rate and channels.
    virtual int readDeviceFormat(DeviceFormat& format) = 0;
    // Float, non-interleaved delivery is implied; only rate and channels vary.
    virtual int setClientFormat(const DeviceFormat& format) = 0;
    virtual int setMaximumFramesPerSlice(std::uint32_t frames) = 0;
    virtual int setReader(RecordReader reader, void* context) = 0;
    // Connects the stream, paused.
    virtual int initialize() = 0;
    virtual int uninitialize() = 0;
    virtual int start() = 0;
    // Once stop() returns, the reader is not called until the next start().
    virtual int stop() = 0;
};

// Making a stream: a status, and the stream unless the status is a failure.
struct RecordStreamCreation {
    int status = recordStatus::ok;
    std::unique_ptr<RecordStream> stream;
};
using RecordStreamFactory = std::function<RecordStreamCreation()>;

}  // namespace platform::audio
