/*
 * Records from the microphone over a stream from the injected factory. configure creates the
 * stream and takes it through input setup, device choice, format, buffer and reader installation
 * before initializing it; start and stop then switch delivery on and off. The stream calls the
 * static reader on its own thread, which splits each cycle's interleaved floats into the one
 * per-channel buffer and hands it to the receiver. close undoes these steps in reverse, and the
 * destructor runs it.
 */
#include "app/HALMicrophoneInput.hpp"

#include "app/AudioCaptureWorker.hpp"
#include "platform/audio/PulseRecordStream.hpp"
#include "platform/log/SystemLog.hpp"

#include <algorithm>
#include <cstdio>

namespace quenly {
namespace {

using CaptureError = AudioCaptureWorker::CaptureError;
using platform::log::LogType;
using platform::log::SystemLog;

void log(LogType type, const std::string& message) { SystemLog::emit("org.quenly.app", "capture", type, message); }

// Mono and stereo, the usual inputs, take a straight pass.
void deinterleave(const float* interleaved, std::uint32_t frames, platform::audio::PcmBuffer& buffer) {
    const std::uint32_t channels = buffer.format().channelCount;
    if (channels == 1) {
        std::copy_n(interleaved, frames, buffer.samples(0));
    } else if (channels == 2) {
        float* left = buffer.samples(0);
        float* right = buffer.samples(1);
        for (std::uint32_t frame = 0; frame < frames; ++frame) {
            left[frame] = interleaved[2 * std::size_t{frame}];
            right[frame] = interleaved[2 * std::size_t{frame} + 1];
        }
    } else {
        for (std::uint32_t channel = 0; channel < channels; ++channel) {
            float* target = buffer.samples(channel);
            for (std::uint32_t frame = 0; frame < frames; ++frame) {
                target[frame] = interleaved[std::size_t{frame} * channels + channel];
            }
        }
    }
}

}  // namespace

AudioStatusError::AudioStatusError(int status)
    : std::runtime_error("The audio operation failed with status " + std::to_string(status) + "."), status_(status) {}

HALMicrophoneInput::HALMicrophoneInput(platform::audio::RecordStreamFactory makeStream)
    : makeStream_(std::move(makeStream)) {}

HALMicrophoneInput::HALMicrophoneInput() : HALMicrophoneInput(platform::audio::PulseRecordStream::factory()) {}

HALMicrophoneInput::~HALMicrophoneInput() { close(); }

platform::audio::AudioFormat HALMicrophoneInput::configure(std::uint32_t deviceID,
                                                           const std::optional<std::string>& deviceUID,
                                                           Receiver receive) {
    // An empty factory, or one that returns no stream with a zero status, counts as no device
    // rather than as a status failure.
    if (!makeStream_) throw CaptureError(CaptureError::Code::noInputDevice);
    auto created = makeStream_();
    check(created.status, "create input unit");
    if (!created.stream) throw CaptureError(CaptureError::Code::noInputDevice);
    unit_ = std::move(created.stream);

    check(unit_->enableInput(true), "configure input property 2003");
    check(unit_->enableOutput(false), "configure input property 2003");
    check(selectDevice(deviceID, deviceUID), "select microphone");

    platform::audio::DeviceFormat device;
    check(unit_->readDeviceFormat(device), "read microphone format");
    if (!(device.sampleRate > 0) || device.channelCount == 0) throw CaptureError(CaptureError::Code::noInputDevice);

    const platform::audio::AudioFormat client{device.sampleRate, device.channelCount,
                                              platform::audio::SampleType::float32, false};
    // Sized for the largest slice the stream is allowed to deliver, which the callback enforces.
    auto buffer = client.isValid() ? platform::audio::PcmBuffer::create(client, maximumFramesPerSlice) : nullptr;
    if (!buffer) throw CaptureError(CaptureError::Code::noInputDevice);
    check(unit_->setClientFormat(device), "configure input property 8");
    check(unit_->setMaximumFramesPerSlice(maximumFramesPerSlice), "configure input property 14");
    buffer_ = std::move(buffer);
    // Buffer and receiver are stored before setReader, so the callback finds both as soon as the
    // stream can call it.
    receive_ = std::move(receive);
    check(unit_->setReader(&microphoneInputCallback, this), "configure input property 2005");
    check(unit_->initialize(), "initialize microphone");
    // If a step above throws, unit_ stays set with initialized_ false, and close() later releases
    // it without uninitializing.
    initialized_ = true;

    char message[96];
    std::snprintf(message, sizeof message, "Input-only microphone configured at %f Hz", device.sampleRate);
    log(LogType::debug, message);
    return client;
}

// By identifier first; an identifier that was refused is looked up again by
// uid, in case the device came back under another one.
int HALMicrophoneInput::selectDevice(std::uint32_t deviceID, const std::optional<std::string>& deviceUID) {
    const int status = unit_->selectDevice(deviceID, deviceUID);
    // Example: selecting id 7 fails and the uid now resolves to 9, so 9 is tried; if the lookup
    // finds nothing or finds 7 again, the first status is returned.
    if (status == 0 || !deviceUID) return status;
    const auto current = unit_->lookUpDevice(*deviceUID);
    if (!current || *current == deviceID) return status;
    return unit_->selectDevice(*current, deviceUID);
}

void HALMicrophoneInput::start() {
    // Starting before configure, or after close, throws notRecording.
    if (!unit_ || !initialized_) throw CaptureError(CaptureError::Code::notRecording);
    check(unit_->start(), "start microphone");
    running_ = true;
}

void HALMicrophoneInput::stop() {
    if (unit_ && running_) {
        unit_->stop();
        running_ = false;
    }
}

void HALMicrophoneInput::close() {
    if (!unit_) return;
    // Stops before uninitializing, then drops the stream before the receiver and buffer, the same
    // pair the callback checks.
    if (running_) {
        unit_->stop();
        running_ = false;
    }
    if (initialized_) unit_->uninitialize();
    unit_.reset();
    initialized_ = false;
    receive_ = nullptr;
    buffer_.reset();
}

void HALMicrophoneInput::check(int status, std::string_view stage) {
    if (status == 0) return;
    log(LogType::error, "Microphone " + std::string(stage) + " failed: " + std::to_string(status));
    // Every non-zero status is logged with its stage first; only the format-change status becomes
    // a capture error the worker can tell apart.
    if (status == platform::audio::recordStatus::formatChanged) throw CaptureError(CaptureError::Code::formatChanged);
    throw AudioStatusError(status);
}

int HALMicrophoneInput::microphoneInputCallback(void* context, const float* interleaved, std::uint32_t frames) {
    auto* input = static_cast<HALMicrophoneInput*>(context);
    // Returns a stream status instead of throwing because it runs on the stream's thread; a call
    // with no stream or buffer reports uninitialized.
    if (!input->unit_ || !input->buffer_) return platform::audio::recordStatus::uninitialized;
    auto& buffer = *input->buffer_;
    // A cycle larger than the configured maximum slice is refused rather than written past the
    // buffer.
    if (frames > buffer.frameCapacity()) return platform::audio::recordStatus::tooManyFrames;
    buffer.setFrameLength(frames);
    deinterleave(interleaved, frames, buffer);
    if (input->receive_) input->receive_(buffer);
    return 0;
}

}  // namespace quenly
