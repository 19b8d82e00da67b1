/*
 * Runs the two-model FSMN detector over a whole recording. The audio is cut into windows of
 * windowSamples; each window is scaled to the 16-bit range, and the preprocessor turns it into
 * 400-wide feature frames. These are zero-padded to a fixed bucket for the scorer. The per-frame
 * silence scores are stitched across windows, and decideFsmnSegments then picks the segments. The
 * mutex lets only one scoring pass run at a time, and two scratch arrays are reused within a pass.
 */
#include "engine/VAD/Fsmn/FsmnVadManager.hpp"

#include "engine/ASR/Parakeet/AsrTypes.hpp"
#include "engine/Shared/AudioConverter.hpp"
#include "engine/Shared/MLModelCompat.hpp"
#include "platform/ml/MLFeatureProvider.hpp"

#include <algorithm>
#include <string>

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace tessaro {

namespace {

// Throws processingFailed with the given text when the feature is absent or is not a multi-array.
std::shared_ptr<MLMultiArray> output(const platform::ml::MLFeatureProvider& outputs, const std::string& name,
                                     const std::string& missing) {
    const auto value = outputs.featureValue(name);
    if (!value || !value->multiArrayValue()) throw ASRError::processingFailed(missing);
    return value->multiArrayValue();
}

// Returns the smallest bucket that holds the frames; for example, 700 frames give 1024. Counts
// above 3072 fall back to 3072, but features() rejects those first.
std::int64_t bucketFor(std::int64_t frames) {
    for (std::int64_t bucket : FsmnVadManager::buckets) {
        if (bucket >= frames) return bucket;
    }
    return FsmnVadManager::buckets.back();
}

// `array` when it already has `shape`, else a new zero-filled one.
std::shared_ptr<MLMultiArray> reusedArray(std::shared_ptr<MLMultiArray>& array, const platform::ml::MLShape& shape) {
    // A shape change, such as the shorter last window, replaces the array, so the array is
    // allocated again whenever the next window's shape differs.
    if (!array || array->shape() != shape) array = MLMultiArray::make(shape, MLMultiArrayDataType::float32);
    return array;
}

}  // namespace

std::unique_ptr<FsmnVadManager> FsmnVadManager::load(const ProgressHandler& progressHandler, const HubTask& task) {
    return std::make_unique<FsmnVadManager>(FsmnVadModels::load(FsmnVadModels::download(false, progressHandler, task)));
}

std::vector<FsmnVadSegment> FsmnVadManager::detect(const std::filesystem::path& audioURL) {
    const auto samples = AudioConverter().resampleAudioFile(audioURL);
    return detect(samples);
}

std::vector<FsmnVadSegment> FsmnVadManager::detect(std::span<const float> audio) {
    return decideFsmnSegments(silenceProbabilities(audio));
}

std::vector<float> FsmnVadManager::silenceProbabilities(std::span<const float> audio) {
    // Held across every window, so concurrent calls queue rather than share the reused inputs.
    std::lock_guard lock(mutex_);
    return gatherFrames(audio);
}

// Each later window starts two frames before the end of what has been gathered, and its first two
// frames are dropped as duplicates. Example: a first window giving N frames moves the position to
// (N−2) × 160 samples, and the next window's frames 0 and 1 repeat gathered frames N−2 and N−1.
// Empty audio returns no frames.
std::vector<float> FsmnVadManager::gatherFrames(std::span<const float> audio) {
    std::vector<float> gathered;
    const auto count = static_cast<std::int64_t>(audio.size());
    std::int64_t position = 0;
    bool first = true;
    WindowInputs inputs;
    while (position < count) {
        const std::int64_t length = std::min(count - position, windowSamples);
        const auto frames = scoreWindow(audio.subspan(static_cast<std::size_t>(position), static_cast<std::size_t>(length)), inputs);
        // A full window must move the next one forward, or audio would be dropped or repeated.
        if (length == windowSamples && frames.size() < 3) {
            throw ASRError::processingFailed("FSMN-VAD preprocessor gave " + std::to_string(frames.size()) +
                                             " frames for a full window, expected at least 3");
        }
        const std::size_t skip = first ? 0 : 2;
        first = false;
        // A later window of two frames or fewer adds nothing and ends the loop.
        if (skip >= frames.size()) break;
        gathered.insert(gathered.end(), frames.begin() + static_cast<std::ptrdiff_t>(skip), frames.end());
        // Stops once this window reached the end of the audio, so the tail is never scored twice.
        if (position + windowSamples >= count) break;
        position = (static_cast<std::int64_t>(gathered.size()) - 2) * frameSamples;
    }
    return gathered;
}

std::shared_ptr<MLMultiArray> FsmnVadManager::features(std::span<const float> window, WindowInputs& windowInputs) {
    const auto waveform = reusedArray(windowInputs.waveform, {1, static_cast<std::int64_t>(window.size())});
    // Samples are scaled by 32768, from the unit range to 16-bit magnitudes, written into the
    // reused waveform array.
    std::transform(window.begin(), window.end(), waveform->storage<float>().begin(),
                   [](float sample) { return sample * 32768.0f; });
    const platform::ml::MLDictionaryFeatureProvider inputs(platform::ml::multiArrayFeatures({{"waveform", waveform}}));
    const auto outputs = compatPrediction(*models_.preprocessor, inputs, {});
    auto features = output(*outputs, "features", "FSMN-VAD preprocessor produced no `features`");
    const auto& shape = features->shape();
    // Accepts only a single batch of 400-wide frames; the frame count F may vary per window.
    if (shape.size() != 3 || shape[0] != 1 || shape[2] != featureWidth) {
        throw ASRError::processingFailed("FSMN-VAD preprocessor features have shape " + platform::ml::shapeText(shape) +
                                         ", expected [1, F, 400]");
    }
    // More frames than the largest bucket could not be padded into the scorer input.
    if (shape[1] > buckets.back()) {
        throw ASRError::processingFailed("FSMN-VAD preprocessor produced " + std::to_string(shape[1]) +
                                         " frames, more than 3072");
    }
    return features;
}

std::vector<float> FsmnVadManager::scoreWindow(std::span<const float> window, WindowInputs& windowInputs) {
    const auto featureArray = features(window, windowInputs);
    const std::int64_t frames = featureArray->shape()[1];
    const std::int64_t values = frames * featureWidth;
    const auto feats = reusedArray(windowInputs.feats, {1, bucketFor(frames), featureWidth});
    const auto destination = feats->storage<float>();
    // Dense float32 storage is copied directly; any other type or stride is read element by
    // element by logical index.
    if (featureArray->dataType() == MLMultiArrayDataType::float32 && featureArray->isDense()) {
        std::copy_n(featureArray->storage<float>().begin(), values, destination.begin());
    } else {
        for (std::int64_t i = 0; i < values; ++i) destination[static_cast<std::size_t>(i)] = static_cast<float>(featureArray->value(i));
    }
    // The padding past this window's frames may hold the last window's.
    std::fill(destination.begin() + values, destination.end(), 0.0f);
    const platform::ml::MLDictionaryFeatureProvider inputs(platform::ml::multiArrayFeatures({{"feats", feats}}));
    const auto outputs = compatPrediction(*models_.scorer, inputs, {});
    const auto scores = output(*outputs, "scores", "FSMN-VAD scorer produced no `scores`");
    const auto& shape = scores->shape();
    // The scores need at least three axes and at least one entry per frame along axis 1.
    if (shape.size() < 3 || shape[1] < frames) {
        throw ASRError::processingFailed("FSMN-VAD scorer gave scores of shape " + platform::ml::shapeText(shape) +
                                         " for " + std::to_string(frames) + " frames");
    }
    std::vector<float> silence(static_cast<std::size_t>(frames));
    // Reads index [0, i, 0, ...], the first entry along every axis after the frame axis.
    platform::ml::MLShape index(shape.size(), 0);
    for (std::int64_t i = 0; i < frames; ++i) {
        index[1] = i;
        silence[static_cast<std::size_t>(i)] = static_cast<float>(scores->valueAt(index));
    }
    return silence;
}

}  // namespace tessaro
