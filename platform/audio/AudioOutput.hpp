#pragma once

#include "platform/audio/AudioFile.hpp"
#include "platform/audio/AudioFormat.hpp"
#include "platform/audio/OutputCallbacks.hpp"

#include <cstdint>
#include <functional>
#include <memory>

namespace platform::audio {

// One playback bound to one output device: a pull-model source or a player of
// queued files, a tap before an output gain. OutputEngine is the real one;
// tests stand in their own.
class AudioOutput {
public:
    virtual ~AudioOutput() = default;

    // The device's sample rate; 0 when unknown.
    virtual double outputSampleRate() const = 0;

    // Before start: plays what `render` makes, 2 channels at `sampleRate`.
    virtual void setSource(double sampleRate, RenderCallback render) = 0;
    // Before start: plays scheduled files of this rate and channel count.
    virtual void setFilePlayer(const AudioFormat& format) = 0;
    // From any thread: queues a whole file after everything queued; files play
    // without a gap. `dataConsumed` runs once the file's last frame has been
    // taken for output.
    virtual void scheduleFile(std::unique_ptr<AudioFile> file, std::function<void()> dataConsumed) = 0;
    // Before start: buffers of `bufferSize` frames of channel 0, before the gain.
    virtual void installTap(std::uint32_t bufferSize, TapCallback tap) = 0;
    // Before start: told when the device's format changes or its stream is lost.
    virtual void onConfigurationChange(std::function<void()> handler) = 0;

    // From any thread; 0 until set.
    virtual void setGain(float gain) = 0;
    virtual float gain() const = 0;

    virtual void start() = 0;
    // Nothing is called back afterwards.
    virtual void stop() = 0;
};

}  // namespace platform::audio
