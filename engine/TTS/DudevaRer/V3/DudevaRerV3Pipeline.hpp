#pragma once

#include "engine/TTS/DudevaRer/Pipeline/DudevaRerSampleSink.hpp"
#include "engine/TTS/DudevaRer/V3/DudevaRerV3NativeSource.hpp"
#include "platform/ml/MLModel.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace tessaro {

// The ANE-v3 Kokoro chain: token identifiers of one phoneme chunk to 24 kHz
// audio through text-encoder and decoder models compiled for fixed lengths
// (buckets), with the harmonic source computed on the processor. One
// synthesis runs at a time; the models never change after construction.
class DudevaRerV3Pipeline {
public:
    struct Result {
        std::vector<float> samples;  // 600 x acousticFrames, all finite
        std::int64_t acousticFrames = 0;
        std::vector<std::int32_t> predictedDurations;  // one per token, at least 1
        std::map<std::string, double> timings;         // milliseconds per model key, and "NativeSource"
        bool usedFastVocoder = false;
    };

    // Reads "native-source.json" from `fastDirectory`, discovers the buckets
    // and loads every model, compiling and publishing packages on first use.
    // Throws DudevaRerV3Error, or the platform's listing, file, JSON and model errors.
    DudevaRerV3Pipeline(const std::filesystem::path& baseDirectory, const std::filesystem::path& fastDirectory,
                        const std::filesystem::path& decoderDirectory);

    // Blocking. The request is checked before waiting for a synthesis in
    // progress. Throws DudevaRerV3Error, the array, source and model errors,
    // or CancellationError once `stop` is requested (checked before each model).
    // With a `sink` the samples go there, the room taken as soon as the frames
    // are known, and the result's are empty.
    Result synthesize(std::span<const std::int32_t> inputIds, std::span<const float> style, float speed,
                      std::stop_token stop = {}, DudevaRerSampleSink* sink = nullptr);

    const std::map<std::string, std::shared_ptr<platform::ml::MLModel>>& models() const { return models_; }
    const std::vector<std::int64_t>& albertBuckets() const { return albertBuckets_; }
    const std::vector<std::int64_t>& decoderBuckets() const { return decoderBuckets_; }

    // A Float16 copy whose last (time) axis is cut or zero-padded to `length`.
    // Only [1, T] and [1, C, T] Float16 arrays: others throw invalidInput("Invalid resize shape").
    static std::shared_ptr<platform::ml::MLMultiArray> resizeTime(const platform::ml::MLMultiArray& array,
                                                                  std::int64_t length);

private:
    class Run;

    void load(const std::filesystem::path& directory, const std::string& key, const std::string& stem,
              platform::ml::MLComputeUnits units, bool lowPrecision);

    std::mutex lock_;
    DudevaRerV3NativeSource source_;
    std::vector<std::int64_t> albertBuckets_;
    std::vector<std::int64_t> decoderBuckets_;
    std::map<std::string, std::shared_ptr<platform::ml::MLModel>> models_;
};

}  // namespace tessaro
