/*
 * Runs the preprocessor model on raw samples and keeps its feature tensor, then copies the front
 * of that tensor into the fixed-size "speech" input of an encoder. extract must come first, since
 * it is the only way to build an instance. After that, speechInput can be called any number of
 * times with different frame counts and buckets, each time reading from the same shared tensor.
 */
#include "engine/ASR/Paraformer/SpeechFeatureFrames.hpp"

#include "engine/ASR/Paraformer/ModelFeatures.hpp"
#include "engine/Shared/MLModelCompat.hpp"
#include "platform/dsp/HalfPrecision.hpp"
#include "platform/ml/MLFeatureProvider.hpp"

#include <algorithm>

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace tessaro {

SpeechFeatureFrames SpeechFeatureFrames::extract(const platform::ml::MLModel& preprocessor,
                                                 std::span<const float> audio, const std::string& family) {
    // The waveform is a batch of one, shaped [1, N] as float32 and filled with the scaled samples.
    const auto waveform = MLMultiArray::make({1, static_cast<std::int64_t>(audio.size())}, MLMultiArrayDataType::float32);
    std::transform(audio.begin(), audio.end(), waveform->storage<float>().begin(),
                   [](float sample) { return sample * ParaformerConfig::waveformScale; });
    const platform::ml::MLDictionaryFeatureProvider inputs(platform::ml::multiArrayFeatures({{"waveform", waveform}}));
    const auto outputs = compatPrediction(preprocessor, inputs, {});
    auto features = ModelFeatures::required(*outputs, "features", family + " preprocessor");
    const auto& shape = features->shape();
    // Only the rank, the batch and the width are checked; T, the frame count that count() reports,
    // may be any size.
    if (shape.size() != 3 || shape[0] < 1 || shape[2] != width) {
        ModelFeatures::badShape(family + " preprocessor", "features", shape, "[1, T, 560]");
    }
    return SpeechFeatureFrames(std::move(features));
}

std::shared_ptr<MLMultiArray> SpeechFeatureFrames::speechInput(std::int64_t frames, std::int64_t bucket) const {
    const auto speech = MLMultiArray::make({1, bucket, width}, MLMultiArrayDataType::float32);
    float* destination = speech->storage<float>().data();
    // Frames are contiguous rows of `width` values, so 100 frames take 100·560 = 56000 values from
    // the front.
    const std::int64_t values = frames * width;
    const MLMultiArray& features = *features_;
    // Dense float32 tensors are copied straight from memory and dense float16 ones are converted
    // from it; any other layout or type falls back to reading each value by its flat index.
    if (features.isDense() && features.dataType() == MLMultiArrayDataType::float32) {
        std::copy_n(static_cast<const float*>(features.dataPointer()), values, destination);
    } else if (features.isDense() && features.dataType() == MLMultiArrayDataType::float16) {
        platform::dsp::HalfPrecision::halfToFloat(static_cast<const std::uint16_t*>(features.dataPointer()), destination,
                                                  static_cast<std::size_t>(values));
    } else {
        for (std::int64_t i = 0; i < values; ++i) destination[i] = static_cast<float>(features.value(i));
    }
    return speech;
}

}  // namespace tessaro
