#pragma once

#include "platform/audio/AudioOutput.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace platform::audio {

// A failure to bind or start an output; what() names the device.
class OutputEngineError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The server did not answer within the engine's bound.
class OutputEngineTimeout : public OutputEngineError {
public:
    using OutputEngineError::OutputEngineError;
};

// One playback of one start on one PulseAudio sink, on a loop thread of its own:
// either a pull-model source (2 planar channels at a given rate) or a player of
// queued audio files, then a tap of channel 0, then an output gain. The server
// never moves the stream to another sink. Every wait on the server is bounded.
//
// The write callback runs on the loop thread and never allocates, locks, logs
// or blocks. Taps, file completions and configuration changes are called on the
// engine's own worker thread, one at a time, never with the loop's lock held;
// they must not stop the engine (stop() waits for that thread).
class OutputEngine final : public AudioOutput {
public:
    struct Options {
        std::optional<std::string> server;  // none: the server libpulse finds
        double timeout = 10.0;              // longest wait for one answer
        // Called with true as the write callback begins and false as it ends,
        // on its thread; lets tests check what happens inside it.
        std::function<void(bool inside)> writeProbe;
    };

    // Binds to the sink of index objectID - 1, refused when that index now
    // carries a name other than `uid`. Throws OutputEngineError (OutputEngineTimeout
    // when the server did not answer in time).
    OutputEngine(std::uint32_t objectID, const std::string& uid, Options options);
    OutputEngine(std::uint32_t objectID, const std::string& uid);
    ~OutputEngine() override;
    OutputEngine(const OutputEngine&) = delete;
    OutputEngine& operator=(const OutputEngine&) = delete;

    // The bound sink's sample rate; 0 when unknown.
    double outputSampleRate() const override;

    // Before start: plays what `render` makes, 2 channels at `sampleRate`.
    void setSource(double sampleRate, RenderCallback render) override;
    // Before start: plays scheduled files of this rate and channel count.
    void setFilePlayer(const AudioFormat& format) override;
    // Queues a whole file after everything queued; files play without a gap.
    // `dataConsumed` runs once the file's last frame has been taken for
    // output. A file of another format, or one that fails to read, ends early.
    void scheduleFile(std::unique_ptr<AudioFile> file, std::function<void()> dataConsumed) override;
    // Before start: buffers of `bufferSize` frames of channel 0, before the gain.
    void installTap(std::uint32_t bufferSize, TapCallback tap) override;
    // Before start: told once when the sink's sample spec or channel map
    // changes or the stream is lost while the sink still exists; not when the
    // sink goes away.
    void onConfigurationChange(std::function<void()> handler) override;

    // From any thread; 0 until set.
    void setGain(float gain) override;
    float gain() const override;

    // Starts playback; the stream is ready when it returns. Throws OutputEngineError
    // (OutputEngineTimeout when the server did not answer in time).
    void start() override;
    // Ends playback and the engine's threads; nothing is called back afterwards.
    void stop() override;

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform::audio
