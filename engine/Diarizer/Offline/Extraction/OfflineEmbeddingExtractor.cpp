/*
 * Sets up and drives the offline speaker-embedding stage. `make` checks the FBANK and embedding
 * model descriptions for the features named below, derives the audio sample count, weight frame
 * count, input shapes and batch limit from their constraints, and logs the result. The FBANK model
 * runs in batches, and each output is recentred per bin on the mean of its voiced frames. The
 * embedding model then combines those features with a per-frame weight vector. `extractEmbeddings`
 * hands streaming work to an `EmbeddingExtractionRun`, and `embedSpan` embeds one time span by
 * tiling it to a full window with uniform weights.
 */
#include "engine/Diarizer/Offline/Extraction/OfflineEmbeddingExtractor.hpp"

#include "engine/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "engine/Diarizer/Offline/Extraction/EmbeddingExtractionRun.hpp"
#include "engine/Diarizer/Offline/Extraction/SilenceAwareFbank.hpp"
#include "engine/Diarizer/Offline/Utils/DecimalText.hpp"
#include "engine/Shared/LoggerCategories.hpp"
#include "engine/Shared/ZeroCopyDiarizerFeatureProvider.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace tessaro {

using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayConstraint;
using platform::ml::MLMultiArrayDataType;
using platform::ml::MLShape;

namespace {

// The FBANK output and the embedding input share one feature name, so FBANK features pass to the
// embedding model under the name they were produced with.
constexpr const char* fbankInputName = "audio";
constexpr const char* fbankOutputName = "fbank_features";
constexpr const char* fbankFeatureName = "fbank_features";
constexpr const char* weightInputName = "weights";
constexpr const char* embeddingOutputName = "embedding";

// Picks the element count from a constraint's fixed shape: the last dimension if it is positive,
// otherwise the one before it, otherwise `fallback`. For example, {1, 80000} gives 80000, {1, 589,
// 0} gives 589, and an empty shape gives the fallback.
std::int64_t resolveElementCount(const MLMultiArrayConstraint& constraint, std::int64_t fallback) {
    const auto& shape = constraint.shape;
    if (shape.empty()) return fallback;
    if (shape.back() >= 1) return shape.back();
    if (shape.size() >= 2 && shape[shape.size() - 2] >= 1) return shape[shape.size() - 2];
    return fallback;
}

// Rank to build a fallback shape with: the first enumerated shape's rank, else the fixed shape's
// rank, else the number of size ranges, which may be 0.
std::int64_t dimensionHint(const MLMultiArrayConstraint& constraint) {
    if (!constraint.enumeratedShapes.empty() && !constraint.enumeratedShapes.front().empty()) {
        return static_cast<std::int64_t>(constraint.enumeratedShapes.front().size());
    }
    if (!constraint.shape.empty()) return static_cast<std::int64_t>(constraint.shape.size());
    return static_cast<std::int64_t>(constraint.sizeRanges.size());
}

// Dimension i of the fallback, reusing its last entry past its end and never below 1. An empty
// fallback gives 1.
std::int64_t fallbackAt(const MLShape& fallback, std::size_t i) {
    if (fallback.empty()) return 1;
    return std::max<std::int64_t>(1, i < fallback.size() ? fallback[i] : fallback.back());
}

// Replaces each non-positive dimension with the fallback's. An empty shape recurses on the
// fallback with no fallback of its own, so its non-positive entries become 1. For example, {1, 0,
// 80000} with fallback {1, 1, 80000} gives {1, 1, 80000}.
MLShape sanitizedShape(const MLShape& shape, const MLShape& fallback) {
    if (shape.empty()) return sanitizedShape(fallback, {});
    MLShape clean(shape.size());
    for (std::size_t i = 0; i < shape.size(); ++i) clean[i] = shape[i] >= 1 ? shape[i] : fallbackAt(fallback, i);
    return clean;
}

// Uses the first available source in this order: the first enumerated shape, the fixed shape, the
// lower bounds of the size ranges, and finally the fallback raised to at least 1 per dimension.
MLShape sanitizedShape(const MLMultiArrayConstraint& constraint, const MLShape& fallback) {
    if (!constraint.enumeratedShapes.empty() && !constraint.enumeratedShapes.front().empty()) {
        return sanitizedShape(constraint.enumeratedShapes.front(), fallback);
    }
    if (!constraint.shape.empty()) return sanitizedShape(constraint.shape, fallback);
    if (!constraint.sizeRanges.empty()) {
        MLShape shape(constraint.sizeRanges.size());
        for (std::size_t i = 0; i < shape.size(); ++i) {
            const auto lower = constraint.sizeRanges[i].lowerBound;
            shape[i] = lower >= 1 ? lower : fallbackAt(fallback, i);
        }
        return shape;
    }
    MLShape raised = fallback;
    for (auto& value : raised) value = std::max<std::int64_t>(value, 1);
    return raised;
}

// A fallback shape of `rank` ones (at least `minimumRank`) ending in `last`.
MLShape onesEndingIn(std::int64_t rank, std::int64_t minimumRank, std::int64_t last) {
    // For example, rank 2 with minimum rank 3 and last 80000 gives {1, 1, 80000}. Both call sites
    // pass a minimum rank of at least 2, so `back()` always has an element.
    MLShape shape(static_cast<std::size_t>(std::max(rank, minimumRank)), 1);
    shape.back() = last;
    return shape;
}

// Renders a shape for the log line as dimensions joined by "×", for example "1×1×80000".
std::string joined(const MLShape& shape) {
    std::string text;
    for (const auto dimension : shape) text += (text.empty() ? "" : "×") + std::to_string(dimension);
    return text;
}

// Returns nullptr when the name is absent, and every caller checks for that before use.
const platform::ml::MLFeatureDescription* feature(const std::map<std::string, platform::ml::MLFeatureDescription>& features,
                                                  const char* name) {
    const auto found = features.find(name);
    return found == features.end() ? nullptr : &found->second;
}

// The array's logical values, read straight from dense float storage.
std::vector<float> floatValues(const MLMultiArray& array) {
    // Fast path: dense float32 storage is copied as one block of `count()` values. Other types and
    // strided layouts go through `value(i)` one element at a time.
    if (array.isDense() && array.dataType() == MLMultiArrayDataType::float32) {
        const auto storage = array.storage<float>().first(static_cast<std::size_t>(array.count()));
        return {storage.begin(), storage.end()};
    }
    std::vector<float> values(static_cast<std::size_t>(array.count()));
    for (std::int64_t i = 0; i < array.count(); ++i) values[static_cast<std::size_t>(i)] = static_cast<float>(array.value(i));
    return values;
}

// Copies the smallest of the storage size, the element count, `limit` and the input length.
// Elements past that count are not written here.
std::shared_ptr<MLMultiArray> filledArray(ANEMemoryOptimizer& optimizer, const MLShape& shape,
                                          std::span<const float> values, std::int64_t limit) {
    auto array = optimizer.createAlignedArray(shape, MLMultiArrayDataType::float32);
    auto storage = array->storage<float>();
    const auto count = std::min({static_cast<std::int64_t>(storage.size()), array->count(), limit,
                                 static_cast<std::int64_t>(values.size())});
    std::copy_n(values.begin(), count, storage.begin());
    return array;
}

}  // namespace

// The constructor only stores its arguments and creates the logger and memory optimizer. The shape
// and count members are set in `make`.
OfflineEmbeddingExtractor::OfflineEmbeddingExtractor(std::shared_ptr<const platform::ml::MLModel> fbankModel,
                                                     std::shared_ptr<const platform::ml::MLModel> embeddingModel,
                                                     PLDATransform pldaTransform, OfflineDiarizerConfig config)
    : fbankModel_(std::move(fbankModel)),
      embeddingModel_(std::move(embeddingModel)),
      pldaTransform_(std::move(pldaTransform)),
      config_(std::move(config)),
      logger_(std::string(LoggerCategories::offlineEmbeddingExtractor)),
      memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()) {}

OfflineEmbeddingExtractor OfflineEmbeddingExtractor::make(std::shared_ptr<const platform::ml::MLModel> fbankModel,
                                                          std::shared_ptr<const platform::ml::MLModel> embeddingModel,
                                                          PLDATransform pldaTransform, OfflineDiarizerConfig config) {
    OfflineEmbeddingExtractor extractor(std::move(fbankModel), std::move(embeddingModel), std::move(pldaTransform),
                                        std::move(config));
    // Logs the message and returns the error for the caller to throw.
    const auto fail = [&](const std::string& message) {
        extractor.logger_.error(message);
        return OfflineDiarizationError::processingFailed(message);
    };
    const auto& fbank = extractor.fbankModel_->modelDescription();
    const auto& embedding = extractor.embeddingModel_->modelDescription();
    const std::int64_t window = extractor.config_.samplesPerWindow();

    const auto* audio = feature(fbank.inputDescriptionsByName, fbankInputName);
    if (!audio || !audio->multiArrayConstraint) {
        throw fail("FBANK model is missing `audio` multiarray input; required for offline pipeline");
    }
    // The model's own sample count, capped at the configured window and raised to at least 1. For
    // example, a model dimension of 160000 with an 80000-sample window gives 80000. A fully
    // flexible shape falls back to the window.
    extractor.audioSampleCount_ =
        std::max<std::int64_t>(1, std::min(resolveElementCount(*audio->multiArrayConstraint, window), window));
    // The fallback shape has at least rank 3 and ends in the sample count. A fixed model dimension
    // larger than the window stays in the shape, but `prepareFbankInput` still copies at most
    // `audioSampleCount_` samples.
    extractor.fbankInputShape_ = sanitizedShape(
        *audio->multiArrayConstraint, onesEndingIn(dimensionHint(*audio->multiArrayConstraint), 3, extractor.audioSampleCount_));

    const auto* fbankOutput = feature(fbank.outputDescriptionsByName, fbankOutputName);
    if (!fbankOutput || fbankOutput->type != platform::ml::MLFeatureType::multiArray) {
        throw fail("FBANK model missing `fbank_features` multiarray output");
    }
    const auto* features = feature(embedding.inputDescriptionsByName, fbankFeatureName);
    if (!features || features->type != platform::ml::MLFeatureType::multiArray) {
        throw fail("Embedding model missing `fbank_features` multiarray input");
    }
    const auto* weights = feature(embedding.inputDescriptionsByName, weightInputName);
    if (!weights || !weights->multiArrayConstraint) throw fail("Embedding model missing `weights` multiarray input");
    // Frame count of the weight vector, taken from the model's constraint or
    // `defaultWeightFrames`, and never below 1.
    extractor.weightFrameCount_ =
        std::max<std::int64_t>(1, resolveElementCount(*weights->multiArrayConstraint, defaultWeightFrames));
    extractor.weightInputShape_ = sanitizedShape(
        *weights->multiArrayConstraint, onesEndingIn(dimensionHint(*weights->multiArrayConstraint), 2, extractor.weightFrameCount_));
    // The configured batch size is clamped to 1…32. For example, 0 becomes 1 and 64 becomes 32.
    extractor.modelBatchLimit_ = std::min<std::int64_t>(std::max<std::int64_t>(extractor.config_.embedding.batchSize, 1), 32);
    // For the embedding output only its presence is checked here; its array value is checked on
    // each prediction.
    if (!feature(embedding.outputDescriptionsByName, embeddingOutputName)) {
        throw fail("Embedding model missing `embedding` multiarray output");
    }
    extractor.logger_.debug(std::string("Offline embedding configured with FBANK input ") + fbankInputName + "[" +
                            joined(extractor.fbankInputShape_) + "] → " + fbankOutputName + "; embedding consumes " +
                            fbankFeatureName + " + " + weightInputName + "[" + joined(extractor.weightInputShape_) +
                            "] (frames=" + std::to_string(extractor.weightFrameCount_) +
                            "), maxBatch=" + std::to_string(extractor.modelBatchLimit_) + ", output=" + embeddingOutputName);
    return extractor;
}

// A negative length is treated as 0, so the span is empty and nothing is copied.
std::shared_ptr<MLMultiArray> OfflineEmbeddingExtractor::prepareFbankInput(const float* samples, std::int64_t length) const {
    return filledArray(*memoryOptimizer_, fbankInputShape_, {samples, static_cast<std::size_t>(std::max<std::int64_t>(length, 0))},
                       audioSampleCount_);
}

// Copies at most `weightFrameCount_` weights into an array of `weightInputShape_`.
std::shared_ptr<MLMultiArray> OfflineEmbeddingExtractor::prepareWeightsInput(std::span<const float> weights) const {
    return filledArray(*memoryOptimizer_, weightInputShape_, weights, weightFrameCount_);
}

// Each audio array gets its own feature provider, and the model runs the whole batch in one call.
// Outputs keep input order, and each is recentred in place against the audio that produced it. A
// count mismatch or a missing output at any index throws.
std::vector<std::shared_ptr<MLMultiArray>> OfflineEmbeddingExtractor::runFbankBatch(
    const std::vector<std::shared_ptr<MLMultiArray>>& audioArrays) const {
    if (audioArrays.empty()) return {};
    std::vector<std::shared_ptr<const platform::ml::MLFeatureProvider>> batch;
    for (const auto& array : audioArrays) {
        batch.push_back(std::make_shared<ZeroCopyDiarizerFeatureProvider>(
            platform::ml::MLFeatureDictionary{{fbankInputName, MLFeatureValue(array)}}));
    }
    const auto results = fbankModel_->predictions(batch);
    if (results.size() != audioArrays.size()) {
        throw OfflineDiarizationError::processingFailed("FBANK batch produced " + std::to_string(results.size()) +
                                                        " outputs for " + std::to_string(audioArrays.size()) + " inputs");
    }
    std::vector<std::shared_ptr<MLMultiArray>> outputs;
    for (std::size_t i = 0; i < results.size(); ++i) {
        const auto value = results[i]->featureValue(fbankOutputName);
        auto features = value ? value->multiArrayValue() : nullptr;
        if (!features) {
            throw OfflineDiarizationError::processingFailed(std::string("FBANK model missing ") + fbankOutputName +
                                                            " output at batch index " + std::to_string(i));
        }
        recenterOnSignal(*features, *audioArrays[i]);
        outputs.push_back(std::move(features));
    }
    return outputs;
}

// Single-input form of the batch path. The empty check guards the `front()` access.
std::shared_ptr<MLMultiArray> OfflineEmbeddingExtractor::runFbankModel(const std::shared_ptr<MLMultiArray>& audioArray) const {
    auto outputs = runFbankBatch({audioArray});
    if (outputs.empty()) throw OfflineDiarizationError::processingFailed("FBANK model produced no output");
    return outputs.front();
}

// Binds features and weights by name for one prediction and returns the embedding as plain floats.
// A missing or non-array output throws.
std::vector<float> OfflineEmbeddingExtractor::runEmbeddingModel(const std::shared_ptr<MLMultiArray>& fbankFeatures,
                                                                const std::shared_ptr<MLMultiArray>& weightsArray) const {
    const ZeroCopyDiarizerFeatureProvider inputs(
        {{fbankFeatureName, MLFeatureValue(fbankFeatures)}, {weightInputName, MLFeatureValue(weightsArray)}});
    const auto prediction = embeddingModel_->prediction(inputs);
    const auto value = prediction->featureValue(embeddingOutputName);
    const auto embedding = value ? value->multiArrayValue() : nullptr;
    if (!embedding) {
        throw OfflineDiarizationError::processingFailed(std::string("Embedding model missing ") + embeddingOutputName +
                                                        " output");
    }
    return floatValues(*embedding);
}

// Runs both models once on a freshly allocated FBANK input and all-zero weights. The outputs are
// discarded.
void OfflineEmbeddingExtractor::performEmbeddingWarmup() const {
    const auto silence = memoryOptimizer_->createAlignedArray(fbankInputShape_, MLMultiArrayDataType::float32);
    const auto features = runFbankModel(silence);
    runEmbeddingModel(features, prepareWeightsInput(std::vector<float>(static_cast<std::size_t>(weightFrameCount_), 0.0f)));
}

// Handles only float32 data with a rank-4 feature array, reading dimensions 2 and 3 as bins and
// frames through their strides, so any layout works. It works on the plane that starts at the
// storage base. For each bin it subtracts the mean over voiced frames from every frame, silent
// ones included. For example, voiced values 2 and 4 give a mean of 3, and every frame in that bin
// drops by 3.
void OfflineEmbeddingExtractor::recenterOnSignal(MLMultiArray& fbankFeatures, const MLMultiArray& audio) {
    if (fbankFeatures.dataType() != MLMultiArrayDataType::float32 || audio.dataType() != MLMultiArrayDataType::float32 ||
        fbankFeatures.shape().size() != 4) {
        return;
    }
    const std::int64_t bins = fbankFeatures.shape()[2];
    const std::int64_t frames = fbankFeatures.shape()[3];
    const std::int64_t binStride = fbankFeatures.strides()[2];
    const std::int64_t frameStride = fbankFeatures.strides()[3];
    // Model inputs are dense; anything else is read out first.
    const std::vector<float> copied = audio.isDense() ? std::vector<float>{} : floatValues(audio);
    const std::span<const float> samples =
        audio.isDense() ? audio.storage<float>().first(static_cast<std::size_t>(audio.count())) : std::span<const float>(copied);
    const auto silent = SilenceAwareFbank::silentFrames(samples, frames);
    std::vector<std::int64_t> voiced;
    for (std::int64_t f = 0; f < frames; ++f) {
        if (!silent[static_cast<std::size_t>(f)]) voiced.push_back(f);
    }
    // The shift applies only when some but not all frames are silent. In the other two cases the
    // features are returned unchanged.
    if (voiced.empty() || static_cast<std::int64_t>(voiced.size()) == frames) return;
    float* data = fbankFeatures.storage<float>().data();
    for (std::int64_t b = 0; b < bins; ++b) {
        float* bin = data + b * binStride;
        float sum = 0;
        for (const auto f : voiced) sum += bin[f * frameStride];
        const float mean = sum / static_cast<float>(voiced.size());
        for (std::int64_t f = 0; f < frames; ++f) bin[f * frameStride] -= mean;
    }
}

// Repeats the samples cyclically to fill `length`. For example, {a, b, c} at length 7 gives a b c
// a b c a. Empty input gives all zeros, and a negative length gives an empty window.
std::vector<float> OfflineEmbeddingExtractor::tiledWindow(std::span<const float> samples, std::int64_t length) {
    std::vector<float> window(static_cast<std::size_t>(std::max<std::int64_t>(length, 0)), 0.0f);
    if (samples.empty()) return window;
    for (std::size_t i = 0; i < window.size(); ++i) window[i] = samples[i % samples.size()];
    return window;
}

std::vector<float> OfflineEmbeddingExtractor::embedSpan(const AudioSampleSource& audioSource, double startSeconds,
                                                        double endSeconds) const {
    const auto rate = static_cast<double>(config_.segmentation.sampleRate);
    const std::int64_t window = config_.samplesPerWindow();
    const std::int64_t first = std::max<std::int64_t>(0, std::llround(startSeconds * rate));
    const std::int64_t last = std::min(audioSource.sampleCount(), static_cast<std::int64_t>(std::llround(endSeconds * rate)));
    const std::int64_t count = std::min(last - first, window);
    if (count < 1) {
        throw OfflineDiarizationError::processingFailed("embedSpan: empty span [" + decimalText(startSeconds) + "s, " +
                                                        decimalText(endSeconds) + "s)");
    }
    std::vector<float> span(static_cast<std::size_t>(count), 0.0f);
    audioSource.copySamples(span.data(), first, count);
    const auto tiled = tiledWindow(span, window);
    const auto features = runFbankModel(prepareFbankInput(tiled.data(), window));
    const std::vector<float> ones(static_cast<std::size_t>(weightFrameCount_), 1.0f);
    return runEmbeddingModel(features, prepareWeightsInput(ones));
}

// Each call builds a fresh run, so no batching queues, cache or totals carry over between calls.
std::vector<TimedEmbedding> OfflineEmbeddingExtractor::extractEmbeddings(const AudioSampleSource& audioSource,
                                                                         SegmentationChunkChannel& segmentationStream,
                                                                         std::stop_token stop) const {
    return EmbeddingExtractionRun(*this, audioSource, std::move(stop)).run(segmentationStream);
}

// Wraps a whole segmentation result in a channel. Chunks whose speaker weights are missing or
// empty are skipped. The offset falls back to window duration × index, so chunk 3 with 10 s
// windows starts at 30 s. Missing log-probabilities become an empty list.
std::vector<TimedEmbedding> OfflineEmbeddingExtractor::extractEmbeddings(std::vector<float> audio,
                                                                         const SegmentationOutput& segmentation,
                                                                         std::stop_token stop) const {
    const ArrayAudioSampleSource source(std::move(audio));
    SegmentationChunkChannel channel;
    for (std::int64_t i = 0; i < segmentation.numChunks; ++i) {
        const auto index = static_cast<std::size_t>(i);
        if (index >= segmentation.speakerWeights.size() || segmentation.speakerWeights[index].empty()) continue;
        channel.put({i,
                     index < segmentation.chunkOffsets.size()
                         ? segmentation.chunkOffsets[index]
                         : config_.segmentation.windowDurationSeconds * static_cast<double>(i),
                     segmentation.frameDuration,
                     index < segmentation.logProbs.size() ? segmentation.logProbs[index] : std::vector<std::vector<float>>{},
                     segmentation.speakerWeights[index]});
    }
    // The channel is finished before the run starts, so the run sees the end of the stream after
    // the last queued chunk.
    channel.finish();
    return extractEmbeddings(source, channel, std::move(stop));
}

}  // namespace tessaro
