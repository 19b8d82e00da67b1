#pragma once

#include <cstdint>
#include <vector>

namespace tessaro {

// Random access to the 32-bit float samples of a recording.
class AudioSampleSource {
public:
    virtual ~AudioSampleSource() = default;

    virtual std::int64_t sampleCount() const = 0;
    // Copies up to `count` samples from `offset` (a negative offset reads
    // from 0 without shortening the count) to destination[0...]; a read past
    // the end is short and leaves the rest of the destination untouched.
    virtual void copySamples(float* destination, std::int64_t offset, std::int64_t count) const = 0;

protected:
    static void copyClamped(const float* samples, std::int64_t sampleCount, float* destination,
                            std::int64_t offset, std::int64_t count);
};

class ArrayAudioSampleSource final : public AudioSampleSource {
public:
    explicit ArrayAudioSampleSource(std::vector<float> samples) : samples_(std::move(samples)) {}

    const std::vector<float>& samples() const { return samples_; }
    std::int64_t sampleCount() const override { return static_cast<std::int64_t>(samples_.size()); }
    void copySamples(float* destination, std::int64_t offset, std::int64_t count) const override {
        copyClamped(samples_.data(), sampleCount(), destination, offset, count);
    }

private:
    std::vector<float> samples_;
};

// Where live audio comes from; keys the sliding-window streams.
enum class AudioSource { microphone, system };

}  // namespace tessaro
