/*
 * Builds 16 kHz test audio in memory with chained steady, noise and silence fills over sample
 * ranges, then serves it either from memory or through a headerless float file on disk.
 * FailingSampleSource wraps any source and throws from a chosen read onward. makeProcessor builds
 * a ChunkProcessor over the whole of a source.
 */
#pragma once

#include "engine/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"
#include "engine/Shared/DiskBackedAudioSampleSource.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

namespace tessaro::chunktest {

// 16 kHz audio made in the test.
class TestRecording {
public:
    explicit TestRecording(std::int64_t sampleCount) : samples_(static_cast<std::size_t>(sampleCount), 0.0f) {}

    // Equally loud everywhere: every window of an even number of samples has the same energy.
    TestRecording& steady(float amplitude, std::int64_t from = 0, std::int64_t to = -1) {
        // Alternating +amplitude and -amplitude makes every squared sample equal; a negative to,
        // the default -1, means the end of the recording.
        for (std::int64_t index = from; index < end(to); ++index) samples_[index] = index % 2 ? -amplitude : amplitude;
        return *this;
    }
    TestRecording& noise(float amplitude, std::int64_t from = 0, std::int64_t to = -1, unsigned seed = 7) {
        // The seed is offset by from, so the same seed over different ranges gives different
        // noise, while reruns repeat exactly.
        std::mt19937 random(seed + static_cast<unsigned>(from));
        std::uniform_real_distribution<float> value(-amplitude, amplitude);
        for (std::int64_t index = from; index < end(to); ++index) samples_[index] = value(random);
        return *this;
    }
    TestRecording& silence(std::int64_t from, std::int64_t to = -1) {
        for (std::int64_t index = from; index < end(to); ++index) samples_[index] = 0;
        return *this;
    }

    std::int64_t size() const { return static_cast<std::int64_t>(samples_.size()); }
    const std::vector<float>& samples() const { return samples_; }

    // The samples through the disk-backed source, as long recordings arrive.
    std::shared_ptr<const AudioSampleSource> diskBacked(const testsupport::TemporaryFolder& folder) const {
        // files_ is mutable so that this const method can number its files; each call writes a new
        // file, recording-1.raw, recording-2.raw and so on, and never reuses one.
        const auto file = folder / ("recording-" + std::to_string(++files_) + ".raw");
        // Samples are written as raw native float bytes with no header, and the temporary stream
        // is closed at the end of this statement, before the disk-backed source opens the file.
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(samples_.data()),
                   static_cast<std::streamsize>(samples_.size() * sizeof(float)));
        return std::make_shared<DiskBackedAudioSampleSource>(file);
    }
    std::shared_ptr<const AudioSampleSource> inMemory() const {
        return std::make_shared<ArrayAudioSampleSource>(samples_);
    }

private:
    std::int64_t end(std::int64_t to) const { return to < 0 ? size() : to; }

    std::vector<float> samples_;
    mutable int files_ = 0;
};

// A source whose reads fail from the `failAt`-th read on.
class FailingSampleSource final : public AudioSampleSource {
public:
    struct ReadError : std::runtime_error {
        ReadError() : std::runtime_error("scripted read failure") {}
    };

    FailingSampleSource(std::shared_ptr<const AudioSampleSource> inner, int failAt)
        : inner_(std::move(inner)), failAt_(failAt) {}

    std::int64_t sampleCount() const override { return inner_->sampleCount(); }
    void copySamples(float* destination, std::int64_t offset, std::int64_t count) const override {
        // Reads are counted before delegating, so with failAt 3 the first two reads succeed and
        // the third and every later read throws; failAt 1 or less fails on the first read.
        // sampleCount calls are not counted.
        if (++reads_ >= failAt_) throw ReadError();
        inner_->copySamples(destination, offset, count);
    }

private:
    std::shared_ptr<const AudioSampleSource> inner_;
    int failAt_;
    mutable int reads_ = 0;
};

inline ChunkProcessor makeProcessor(std::shared_ptr<const AudioSampleSource> source, double overlapSeconds = 2.0,
                                    std::int64_t warmupFrames = 0) {
    // The count must be read before source is moved into the constructor, since the moved-from
    // pointer is empty.
    const std::int64_t total = source->sampleCount();
    return ChunkProcessor(std::move(source), total, AppLogger("ChunkProcessor"), overlapSeconds, 1280, warmupFrames);
}

}  // namespace tessaro::chunktest
