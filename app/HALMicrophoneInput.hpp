#pragma once

#include "platform/audio/AudioFormat.hpp"
#include "platform/audio/PcmBuffer.hpp"
#include "platform/audio/RecordStream.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quenly {

// A failing call into the sound server, with its status as the code.
class AudioStatusError : public std::runtime_error {
public:
    explicit AudioStatusError(int status);
    int status() const { return status_; }

private:
    int status_;
};

// What a capture worker drives to record from the hardware.
class MicrophoneInput {
public:
    // Gets the one render buffer of every cycle; it must be done with it before returning.
    using Receiver = std::function<void(const platform::audio::PcmBuffer&)>;

    virtual ~MicrophoneInput() = default;

    // Sets the input up for the device and installs the receiver; returns the
    // format delivered: 32-bit float, non-interleaved, at the device's own
    // rate and channels. Throws AudioCaptureWorker::CaptureError or AudioStatusError.
    virtual platform::audio::AudioFormat configure(std::uint32_t deviceID, const std::optional<std::string>& deviceUID,
                                                   Receiver receive) = 0;
    virtual void start() = 0;
    // Never fails. Once it returns, the receiver is not called until the next start().
    virtual void stop() = 0;
    // Stops and releases everything; harmless when repeated. Owners close an
    // input before letting it go.
    virtual void close() = 0;
};

// The input over one record stream of the sound server, set up in the steps of
// a hardware input unit; each failing step is logged with its stage.
class HALMicrophoneInput final : public MicrophoneInput {
public:
    static constexpr std::uint32_t maximumFramesPerSlice = 4096;

    // Without a factory there is no input to be had.
    explicit HALMicrophoneInput(platform::audio::RecordStreamFactory makeStream);
    HALMicrophoneInput();
    ~HALMicrophoneInput() override;
    HALMicrophoneInput(const HALMicrophoneInput&) = delete;
    HALMicrophoneInput& operator=(const HALMicrophoneInput&) = delete;

    platform::audio::AudioFormat configure(std::uint32_t deviceID, const std::optional<std::string>& deviceUID,
                                           Receiver receive) override;
    void start() override;
    void stop() override;
    void close() override;

    // The stream's reader: renders one cycle into the buffer and hands it on.
    // On the stream's thread; allocates nothing and logs nothing.
    static int microphoneInputCallback(void* context, const float* interleaved, std::uint32_t frames);

private:
    static void check(int status, std::string_view stage);
    int selectDevice(std::uint32_t deviceID, const std::optional<std::string>& deviceUID);

    platform::audio::RecordStreamFactory makeStream_;
    std::unique_ptr<platform::audio::RecordStream> unit_;
    std::unique_ptr<platform::audio::PcmBuffer> buffer_;
    Receiver receive_;
    bool initialized_ = false;
    bool running_ = false;
};

}  // namespace quenly
