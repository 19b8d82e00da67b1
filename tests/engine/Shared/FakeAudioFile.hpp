/*
 * Test double for an audio file whose reads fill a PCM buffer from a fixed per-channel formula and
 * advance a frame cursor. Each read records the requested frame count, so tests can check how a
 * reader chunks a file, and can make one chosen read throw.
 */
#pragma once

#include "platform/audio/AudioFile.hpp"

#include <optional>
#include <vector>

namespace testing_audio {

// A scripted file: frame i of channel c holds c + i / 1000, the read sizes
// are recorded, and the read with index `failingRead` fails.
class FakeAudioFile final : public platform::audio::AudioFile {
public:
    FakeAudioFile(double rate, std::uint32_t channels, std::int64_t length, std::optional<int> failingRead = {})
        : rate_(rate), channels_(channels), length_(length), failingRead_(failingRead) {}

    platform::audio::AudioFormat processingFormat() const override {
        return platform::audio::AudioFormat::standard(rate_, channels_);
    }
    std::int64_t length() const override { return length_; }
    std::int64_t framePosition() const override { return position_; }
    // The request is recorded before the failure check, so a failing read still appears in
    // `reads`. It also throws before the cursor moves, so `framePosition` is unchanged after the
    // failure.
    void read(platform::audio::PcmBuffer& into, std::uint32_t frames) override {
        reads.push_back(frames);
        if (failingRead_ && static_cast<int>(reads.size()) - 1 == *failingRead_) {
            throw platform::audio::AudioFileError("disk went away");
        }
        // Clamps to the frames left. For example, with length 2500 at position 2048, a request for
        // 1024 gives 452 frames. At the end it gives 0, and the buffer is set to zero length.
        const auto n = static_cast<std::uint32_t>(std::min<std::int64_t>(frames, length_ - position_));
        for (std::uint32_t c = 0; c < channels_; ++c) {
            for (std::uint32_t i = 0; i < n; ++i) into.samples(c)[i] = static_cast<float>(c) + static_cast<float>(position_ + i) / 1000.0f;
        }
        into.setFrameLength(n);
        position_ += n;
    }

    std::vector<std::uint32_t> reads;

private:
    double rate_;
    std::uint32_t channels_;
    std::int64_t length_;
    std::optional<int> failingRead_;
    std::int64_t position_ = 0;
};

}  // namespace testing_audio
