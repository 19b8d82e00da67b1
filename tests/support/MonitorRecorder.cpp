/*
 * Opens a PulseAudio record stream on a sink's monitor and copies each block it reads into a
 * buffer under a mutex, from a thread that the constructor starts and stop() joins. The free
 * functions measure an interleaved float buffer such as samples() returns: loudness of one
 * channel, where sound starts and ends, and the longest fully silent run. samples() and
 * frameCount() may be called while recording goes on.
 */
#include "tests/support/MonitorRecorder.hpp"

#include <pulse/error.h>

#include <cmath>
#include <stdexcept>

namespace testsupport {

MonitorRecorder::MonitorRecorder(const std::string& sinkName, std::uint32_t rate, std::uint8_t channels)
    : channels_(channels) {
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, rate, channels};
    pa_buffer_attr attributes{};
    // The all-ones value asks the server for its default maximum buffer length.
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    // Sets the read fragment to 10 ms of audio at this spec, e.g. 1920 bytes at 48000 Hz stereo
    // float.
    attributes.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(10'000, &spec));
    int error = 0;
    const std::string monitor = sinkName + ".monitor";
    connection_ = pa_simple_new(nullptr, "Quenly tests", PA_STREAM_RECORD, monitor.c_str(), "Monitor", &spec, nullptr,
                                &attributes, &error);
    if (connection_ == nullptr) throw std::runtime_error("cannot record " + monitor + ": " + pa_strerror(error));
    // The thread starts only after the connection exists, so run() never reads from a null stream.
    thread_ = std::thread([this] { run(); });
}

MonitorRecorder::~MonitorRecorder() {
    // The thread is joined before the stream is freed, because run() may still be inside
    // pa_simple_read.
    stop();
    pa_simple_free(connection_);
}

void MonitorRecorder::stop() {
    // The flag is seen only between reads, so stop() waits for the block being read; a second call
    // finds the thread not joinable and returns.
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
}

void MonitorRecorder::run() {
    // Blocks of 480 whole frames, so samples_ always holds a multiple of the channel count.
    std::vector<float> chunk(std::size_t{480} * channels_);
    while (!stopping_) {
        int error = 0;
        // A failed read ends the recording silently; the samples kept so far stay.
        if (pa_simple_read(connection_, chunk.data(), chunk.size() * sizeof(float), &error) < 0) return;
        std::lock_guard guard(mutex_);
        samples_.insert(samples_.end(), chunk.begin(), chunk.end());
    }
}

std::vector<float> MonitorRecorder::samples() const {
    std::lock_guard guard(mutex_);
    return samples_;
}

std::size_t MonitorRecorder::frameCount() const {
    std::lock_guard guard(mutex_);
    return samples_.size() / channels_;
}

double channelRms(const std::vector<float>& interleaved, std::size_t channels, std::size_t channel, std::size_t first,
                  std::size_t last) {
    double sum = 0;
    for (std::size_t frame = first; frame < last; ++frame) {
        // Nothing checks last against the buffer, so the caller keeps last at or below the frame
        // count.
        const double sample = interleaved[frame * channels + channel];
        sum += sample * sample;
    }
    // An empty range gives 0 rather than dividing by zero; e.g. samples 3 and 4 give sqrt((9 + 16)
    // / 2) ≈ 3.54.
    return last > first ? std::sqrt(sum / static_cast<double>(last - first)) : 0.0;
}

std::size_t firstSoundingFrame(const std::vector<float>& interleaved, std::size_t channels) {
    for (std::size_t i = 0; i < interleaved.size(); ++i) {
        // With 2 channels, a first nonzero sample at index 5 lies in frame 2.
        if (interleaved[i] != 0.0f) return i / channels;
    }
    return interleaved.size() / channels;
}

std::size_t endOfSound(const std::vector<float>& interleaved, std::size_t channels) {
    for (std::size_t i = interleaved.size(); i > 0; --i) {
        // With 2 channels, a last nonzero sample at index 5 gives frame 2, so the end is 3.
        if (interleaved[i - 1] != 0.0f) return (i - 1) / channels + 1;
    }
    return 0;
}

std::size_t longestSilence(const std::vector<float>& interleaved, std::size_t channels, std::size_t first,
                           std::size_t last) {
    std::size_t longest = 0, run = 0;
    for (std::size_t frame = first; frame < last; ++frame) {
        bool silent = true;
        for (std::size_t c = 0; c < channels; ++c) silent = silent && interleaved[frame * channels + c] == 0.0f;
        // A single sounding sample on any channel resets the run.
        run = silent ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

}  // namespace testsupport
