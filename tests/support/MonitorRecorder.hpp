#pragma once

#include <pulse/simple.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// Records what a sink of the test daemon plays, from its ".monitor" source, as
// interleaved 32-bit float at a given rate and channel count, on a thread of
// its own until stopped.
class MonitorRecorder {
public:
    // Throws std::runtime_error when the monitor cannot be opened.
    MonitorRecorder(const std::string& sinkName, std::uint32_t rate, std::uint8_t channels);
    ~MonitorRecorder();
    MonitorRecorder(const MonitorRecorder&) = delete;
    MonitorRecorder& operator=(const MonitorRecorder&) = delete;

    // Ends the recording; the samples stay.
    void stop();
    std::vector<float> samples() const;
    std::size_t frameCount() const;
    std::uint8_t channels() const { return channels_; }

private:
    void run();

    pa_simple* connection_ = nullptr;
    std::uint8_t channels_;
    mutable std::mutex mutex_;
    std::vector<float> samples_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// Root mean square of one channel of interleaved samples, over [first, last).
double channelRms(const std::vector<float>& interleaved, std::size_t channels, std::size_t channel, std::size_t first,
                  std::size_t last);
// Frame of the first sample of any channel that is not zero; the frame count when none is.
std::size_t firstSoundingFrame(const std::vector<float>& interleaved, std::size_t channels);
// Frame after the last sample of any channel that is not zero; 0 when none is.
std::size_t endOfSound(const std::vector<float>& interleaved, std::size_t channels);
// The longest run of frames that are silent on every channel, within [first, last).
std::size_t longestSilence(const std::vector<float>& interleaved, std::size_t channels, std::size_t first,
                           std::size_t last);

}  // namespace testsupport
