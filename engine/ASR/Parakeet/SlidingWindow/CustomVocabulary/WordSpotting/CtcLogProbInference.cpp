/*
 * Turns mono audio into a matrix of per-frame CTC log-probabilities by running two models in
 * stages. A mel-spectrogram model runs on a fixed-size audio window, then an encoder runs on its
 * features, and the encoder's CTC head output is normalised with a tempered log-softmax and an
 * optional blank penalty. Audio that fits one window goes straight through
 * computeWithStagedModels, which also trims frames that cover only padding and derives the frame
 * duration. Longer audio is cut into overlapping windows, each processed the same way, and stitch
 * joins them by averaging the shared frames in probability space. Diagnostics are built only when
 * a debug logger was given.
 */
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcLogProbInference.hpp"

#include "engine/ASR/Parakeet/AsrTypes.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModels.hpp"
#include "engine/Shared/AppLogger.hpp"
#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <iterator>
#include <limits>

namespace tessaro {

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLError;
using platform::ml::MLFeatureProvider;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::ml::MLPredictionOptions;
using platform::ml::MLShape;

namespace {

// Subtracting ln 2 turns the log of a sum of two probabilities into the log of their mean.
constexpr float ln2 = 0.6931472f;

std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string formatted(const char* format, ...) {
    // Output longer than the buffer is truncated by vsnprintf; the printf attribute lets the
    // compiler check arguments against the format.
    char buffer[256];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
    return buffer;
}

std::shared_ptr<MLMultiArray> int32Scalar(std::int64_t value) {
    auto array = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
    // The value is narrowed to 32 bits by a plain cast.
    array->storage<std::int32_t>()[0] = static_cast<std::int32_t>(value);
    return array;
}

// A model's length as an integer; NaN and negatives count as 0, huge values stop at int32.
std::int64_t lengthFrom(double value) {
    // The negated comparison also catches NaN, which fails every comparison; fractions below 1
    // count as 0 too, and larger values are truncated, so 2.7 becomes 2.
    if (!(value >= 1)) return 0;
    return static_cast<std::int64_t>(std::min(value, static_cast<double>(std::numeric_limits<std::int32_t>::max())));
}

// samplesPerFrame is how much audio one output frame covers in a full window; validFrames is how
// many frames the real samples reach; keptFrames is that number clamped to at least 1 and at most
// the frames produced.
struct TrimPlan {
    double samplesPerFrame;
    std::int64_t validFrames;
    std::int64_t keptFrames;
};

TrimPlan trimPlan(std::int64_t frames, std::int64_t sampleCount) {
    // For 100 frames from a 1000-sample window, samplesPerFrame is 10, and 245 real samples give
    // ceil(24.5) = 25 valid frames; zero samples give 0 valid frames but still keep 1.
    const double samplesPerFrame = static_cast<double>(CtcLogProbInference::maxModelSamples) / static_cast<double>(frames);
    const auto valid = static_cast<std::int64_t>(std::ceil(static_cast<double>(sampleCount) / samplesPerFrame));
    return {samplesPerFrame, valid, valid < 1 ? 1 : std::min(frames, valid)};
}

bool trims(std::int64_t frames, std::int64_t sampleCount) {
    // Only a window that was not filled with real audio has padding frames to drop.
    return frames > 0 && sampleCount < CtcLogProbInference::maxModelSamples;
}

template <class Element>
CtcFrames readRows(const MLMultiArray& output, std::int64_t frames, std::int64_t classes, std::int64_t frameStride,
                   std::int64_t classStride) {
    const std::span<const Element> storage = output.storage<Element>();
    // Element (t, v) sits at t * frameStride + v * classStride, so the last element read must lie
    // inside storage before any row is built.
    const std::int64_t lastOffset = (frames - 1) * frameStride + (classes - 1) * classStride;
    if (lastOffset >= static_cast<std::int64_t>(storage.size())) {
        throw MLError(MLError::Code::indexOutOfRange,
                      "The CTC output " + platform::ml::shapeText(output.shape()) + " reaches past its storage.");
    }
    CtcFrames rows(static_cast<std::size_t>(frames), std::vector<float>(static_cast<std::size_t>(classes)));
    for (std::int64_t t = 0; t < frames; ++t) {
        std::vector<float>& row = rows[static_cast<std::size_t>(t)];
        const Element* frame = storage.data() + t * frameStride;
        // Each element is converted to float whatever the model's storage type.
        for (std::int64_t v = 0; v < classes; ++v) row[static_cast<std::size_t>(v)] = static_cast<float>(frame[v * classStride]);
    }
    return rows;
}

CtcFrames readRows(const MLMultiArray& output, std::int64_t frames, std::int64_t classes, std::int64_t frameStride,
                   std::int64_t classStride) {
    // Picks the element type from the array so that half, single, double and integer outputs all
    // read into float rows.
    switch (output.dataType()) {
    case MLMultiArrayDataType::float16: return readRows<_Float16>(output, frames, classes, frameStride, classStride);
    case MLMultiArrayDataType::float32: return readRows<float>(output, frames, classes, frameStride, classStride);
    case MLMultiArrayDataType::float64: return readRows<double>(output, frames, classes, frameStride, classStride);
    case MLMultiArrayDataType::int32: return readRows<std::int32_t>(output, frames, classes, frameStride, classStride);
    }
    return {};
}

}  // namespace

CtcLogProbInference::CtcLogProbInference(const CtcModels& models, int blankId, float temperature, float blankBias,
                                         const AppLogger* debugLogger)
    : models_(models), blankId_(blankId), temperature_(temperature), blankBias_(blankBias), debugLogger_(debugLogger) {}

void CtcLogProbInference::debug(const std::string& message) const {
    if (debugLogger_ != nullptr) debugLogger_->debug(message);
}

CtcLogProbResult CtcLogProbInference::compute(std::span<const float> audioSamples) const {
    // Audio that fits one model window runs once; longer audio is split into overlapping windows.
    if (static_cast<std::int64_t>(audioSamples.size()) > maxModelSamples) return computeLogProbsChunked(audioSamples);
    return computeWithStagedModels(audioSamples);
}

void CtcLogProbInference::logSoftmax(std::span<float> row, float temperature) {
    if (row.empty()) return;
    // Dividing logits by a temperature above 1 flattens the distribution, and below 1 sharpens it;
    // 1 skips the division.
    if (temperature != 1.0f) {
        for (float& value : row) value /= temperature;
    }
    // Subtracting the maximum keeps every exp at or below 1, so large logits cannot overflow. For
    // [2, 0] the sum is 1 + e^-2 ≈ 1.135, its log ≈ 0.127, and the row becomes [-0.127, -2.127].
    float maximum = row[0];
    for (float value : row) maximum = value > maximum ? value : maximum;
    float sum = 0.0f;
    for (float value : row) sum += std::exp(value - maximum);
    const float logSum = std::log(sum);
    for (float& value : row) value = value - maximum - logSum;
}

CtcFrames CtcLogProbInference::makeLogProbs(const MLMultiArray& output, float temperature, float blankBias,
                                            int blankId) {
    const MLShape& shape = output.shape();
    const MLShape& strides = output.strides();
    std::int64_t frames = 0;
    std::int64_t classes = 0;
    std::int64_t frameStride = 0;
    std::int64_t classStride = 0;
    // Rank 3 is read as batch × frames × classes, and rank 4 as batch × classes × (one more axis)
    // × frames. Strides come from the array, so layouts that are not contiguous still read
    // correctly.
    if (shape.size() == 3) {
        frames = shape[1];
        classes = shape[2];
        frameStride = strides[1];
        classStride = strides[2];
    } else if (shape.size() == 4) {
        classes = shape[1];
        frames = shape[3];
        classStride = strides[1];
        frameStride = strides[3];
    } else {
        throw ASRError::processingFailed("Unexpected CTC output rank: " + platform::ml::shapeText(shape));
    }
    // An output with no frames or no classes yields an empty matrix instead of an error.
    if (frames < 1 || classes < 1) return {};
    CtcFrames rows = readRows(output, frames, classes, frameStride, classStride);
    for (std::vector<float>& row : rows) {
        logSoftmax(row, temperature);
        if (blankBias != 0.0f && blankId >= 0 && blankId < classes) row[static_cast<std::size_t>(blankId)] -= blankBias;
    }
    return rows;
}

CtcFrames CtcLogProbInference::trimLogProbs(CtcFrames logProbs, std::int64_t audioSampleCount) {
    const auto frames = static_cast<std::int64_t>(logProbs.size());
    if (!trims(frames, audioSampleCount)) return logProbs;
    // Drops trailing frames that cover only padding, using the samples-per-frame ratio of a full
    // window.
    logProbs.resize(static_cast<std::size_t>(trimPlan(frames, audioSampleCount).keptFrames));
    return logProbs;
}

std::pair<std::shared_ptr<MLMultiArray>, std::int64_t> CtcLogProbInference::prepareAudioArray(
    std::span<const float> audioSamples) const {
    const auto& inputs = models_.melSpectrogram->modelDescription().inputDescriptionsByName;
    const auto declared = inputs.find("audio");
    const auto* constraint = declared != inputs.end() && declared->second.multiArrayConstraint
                                 ? &*declared->second.multiArrayConstraint
                                 : nullptr;
    // The input is shaped and typed as the model declares: 1 × N when the declaration is
    // two-dimensional, half precision when it asks for float16, otherwise a flat float32 array.
    const bool twoDimensional = constraint != nullptr && constraint->shape.size() == 2;
    const bool half = constraint != nullptr && constraint->dataType == MLMultiArrayDataType::float16;
    const MLShape shape = twoDimensional ? MLShape{1, maxModelSamples} : MLShape{maxModelSamples};
    auto array = MLMultiArray::make(shape, half ? MLMultiArrayDataType::float16 : MLMultiArrayDataType::float32);
    // At most one window of samples is copied; `used` is returned so callers pass the real length
    // to the model and can trim the padding later.
    const auto used = std::min<std::int64_t>(static_cast<std::int64_t>(audioSamples.size()), maxModelSamples);
    const auto real = audioSamples.first(static_cast<std::size_t>(used));
    if (half) {
        std::copy(real.begin(), real.end(), array->storage<_Float16>().begin());
    } else {
        std::copy(real.begin(), real.end(), array->storage<float>().begin());
    }
    return {array, used};
}

std::optional<std::int64_t> CtcLogProbInference::melLengthOf(const MLFeatureProvider& melOutput,
                                                             const MLMultiArray& features) const {
    std::optional<std::int64_t> length;
    const std::optional<platform::ml::MLFeatureValue> given = melOutput.featureValue("mel_length");
    if (given && given->multiArrayValue()) {
        // A length reported by the model wins over the feature shape, except for rank-4 features,
        // whose third axis always overrides it below.
        length = lengthFrom(given->multiArrayValue()->value(0));
    } else if (!features.shape().empty()) {
        length = features.shape().back();
    }
    if (features.shape().size() == 4) length = features.shape()[2];
    return length;
}

std::shared_ptr<MLFeatureProvider> CtcLogProbInference::makeEncoderInput(
    const std::shared_ptr<MLMultiArray>& melFeatures, std::optional<std::int64_t> melLength) const {
    // Falls back to the features' last axis when no length was found; a length below 1 cannot
    // drive the encoder and is rejected.
    const std::int64_t length =
        melLength.value_or(melFeatures->shape().empty() ? 0 : melFeatures->shape().back());
    if (length < 1) throw ASRError::processingFailed("Invalid mel_length for CTC encoder input");
    platform::ml::MLFeatureDictionary features{
        {"melspectrogram_features", platform::ml::MLFeatureValue(melFeatures)},
        {"mel_length", platform::ml::MLFeatureValue(int32Scalar(length))}};
    try {
        // The optional input is a single float16 one shaped 1 × 1 × 1 × 1.
        auto one = MLMultiArray::make({1, 1, 1, 1}, MLMultiArrayDataType::float16);
        one->storage<_Float16>()[0] = 1;
        features.emplace("input_1", platform::ml::MLFeatureValue(one));
    } catch (const MLError&) {
        // The encoders that take this input accept its absence as well.
    }
    return std::make_shared<MLDictionaryFeatureProvider>(std::move(features));
}

const MLMultiArray& CtcLogProbInference::chooseHeadOutput(const MLFeatureProvider& encoderOutput) const {
    const auto raw = encoderOutput.featureValue("ctc_head_raw_output");
    const auto head = encoderOutput.featureValue("ctc_head_output");
    const bool hasRaw = raw && raw->multiArrayValue();
    const bool hasHead = head && head->multiArrayValue();
    if (!hasRaw && !hasHead) {
        throw ASRError::processingFailed(
            "Missing CTC head output from encoder model (expected ctc_head_raw_output or ctc_head_output)");
    }
    // Raw logits are preferred over the other head output when both exist; missing both is an
    // error.
    const MLMultiArray& chosen = hasRaw ? *raw->multiArrayValue() : *head->multiArrayValue();
    debug(std::string("CTC outputs available: ctc_head_raw_output=") + (hasRaw ? "true" : "false") +
          ", ctc_head_output=" + (hasHead ? "true" : "false"));
    debug("CTC raw output shape: " + platform::ml::shapeText(chosen.shape()));
    debug(std::string("Using output: ") + (hasRaw ? "ctc_head_raw_output (raw logits)" : "ctc_head_output (post-softmax)"));
    return chosen;
}

CtcLogProbResult CtcLogProbInference::computeWithStagedModels(std::span<const float> audioSamples) const {
    auto [audio, used] = prepareAudioArray(audioSamples);
    // Audio statistics are computed only when someone will read them, so normal runs skip the
    // extra pass over the samples.
    if (debugLogger_ != nullptr) {
        const auto real = audioSamples.first(static_cast<std::size_t>(used));
        float absMax = 0.0f;
        double sum = 0.0;
        for (float sample : real) {
            absMax = std::max(absMax, std::fabs(sample));
            sum += sample;
        }
        debug(formatted("  Audio input: count=%d/%d, abs_max=%.4f, mean=%.6f", static_cast<int>(used),
                        static_cast<int>(maxModelSamples), static_cast<double>(absMax),
                        used > 0 ? sum / static_cast<double>(used) : 0.0));
        std::string middle;
        // Logs up to five samples starting at the midpoint of the real audio.
        for (std::size_t index = real.size() / 2; index < real.size() && index < real.size() / 2 + 5; ++index) {
            middle += (middle.empty() ? "" : ", ") + formatted("%.4f", static_cast<double>(real[index]));
        }
        debug("  mid_5=[" + middle + "]");
    }

    // The mel model gets the full padded window plus the real sample count, so it can tell audio
    // from padding.
    const MLDictionaryFeatureProvider melInput(platform::ml::multiArrayFeatures({{"audio", audio}, {"audio_length", int32Scalar(used)}}));
    const auto melOutput = models_.melSpectrogram->prediction(melInput, MLPredictionOptions{});
    const auto featureValue = melOutput->featureValue("melspectrogram_features");
    if (!featureValue || !featureValue->multiArrayValue()) {
        throw ASRError::processingFailed("Missing melspectrogram_features from CTC MelSpectrogram model");
    }
    const std::shared_ptr<MLMultiArray>& features = featureValue->multiArrayValue();
    const std::optional<std::int64_t> melLength = melLengthOf(*melOutput, *features);
    debug("Mel features shape: " + platform::ml::shapeText(features->shape()) +
          ", mel_length: " + (melLength ? std::to_string(*melLength) : "nil"));

    const auto encoderInput = makeEncoderInput(features, melLength);
    const auto encoderOutput = models_.encoder->prediction(*encoderInput, MLPredictionOptions{});
    CtcFrames rows = makeLogProbs(chooseHeadOutput(*encoderOutput), temperature_, blankBias_, blankId_);

    const auto frames = static_cast<std::int64_t>(rows.size());
    // The trim plan is recomputed here only to log it, and only when frames will actually be
    // dropped.
    if (debugLogger_ != nullptr && trims(frames, used) && trimPlan(frames, used).keptFrames < frames) {
        const TrimPlan plan = trimPlan(frames, used);
        debug("[DEBUG] Trimming CTC frames:");
        debug("[DEBUG]   totalFrames=" + std::to_string(frames) + ", sampleCount=" + std::to_string(used) +
              ", maxModelSamples=" + std::to_string(maxModelSamples));
        debug(formatted("[DEBUG]   samplesPerFrame=%.2f, validFrames=%lld, clampedFrames=%lld", plan.samplesPerFrame,
                        static_cast<long long>(plan.validFrames), static_cast<long long>(plan.keptFrames)));
    }
    rows = trimLogProbs(std::move(rows), used);
    const auto kept = static_cast<int>(rows.size());
    debug("Log-probs: " + std::to_string(kept) + " frames (total: " + std::to_string(frames) +
          "), vocab size: " + std::to_string(rows.empty() ? 0 : rows.front().size()));

    CtcLogProbResult result;
    result.logProbs = std::move(rows);
    result.totalFrames = kept;
    result.audioSamplesUsed = used;
    // Frame duration comes from real samples over kept frames: one second of audio kept as 50
    // frames gives 0.02 s per frame. No frames gives 0, which stitch treats as a failed window.
    result.frameDuration =
        kept > 0 ? static_cast<double>(used) / kept / static_cast<double>(sampleRate) : 0.0;
    return result;
}

CtcLogProbResult CtcLogProbInference::computeLogProbsChunked(std::span<const float> audioSamples) const {
    const auto count = static_cast<std::int64_t>(audioSamples.size());
    // Consecutive windows start `stride` samples apart, so each shares chunkOverlapSamples with
    // the next. With a 10-sample window, an overlap of 2 and 25 samples, the windows are [0,10),
    // [8,18) and [16,25).
    constexpr std::int64_t stride = maxModelSamples - chunkOverlapSamples;
    std::vector<std::pair<std::int64_t, std::int64_t>> windows;
    for (std::int64_t start = 0; start < count; start += stride) {
        windows.emplace_back(start, std::min(count, start + maxModelSamples));
        // Stops once a window reaches the end of the audio; the last window may be short and is
        // trimmed like any short input.
        if (start + maxModelSamples >= count) break;
    }
    const auto seconds = [](std::int64_t samples) { return static_cast<double>(samples) / sampleRate; };
    debug("=== Chunked CTC Processing ===");
    debug("Total samples: " + std::to_string(count) + " (" + formatted("%.2f", seconds(count)) + "s)");
    debug("Chunk size: " + std::to_string(maxModelSamples) + ", overlap: " + std::to_string(chunkOverlapSamples) +
          ", stride: " + std::to_string(stride));
    debug("Number of chunks: " + std::to_string(windows.size()));

    std::vector<CtcLogProbResult> results;
    for (std::size_t index = 0; index < windows.size(); ++index) {
        const auto [start, end] = windows[index];
        debug("  Chunk " + std::to_string(index + 1) + "/" + std::to_string(windows.size()) + ": samples [" +
              std::to_string(start) + "-" + std::to_string(end) + "] = [" + formatted("%.2f", seconds(start)) + "-" +
              formatted("%.2f", seconds(end)) + "s]");
        // Each window is processed on its own; no model state carries between windows.
        results.push_back(computeWithStagedModels(
            audioSamples.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start))));
        debug("    -> " + std::to_string(results.back().totalFrames) + " frames, frameDuration=" +
              formatted("%.4f", results.back().frameDuration) + "s");
    }
    return stitch(std::move(results), count);
}

void CtcLogProbInference::averageInProbability(std::vector<float>& merged, const std::vector<float>& other) {
    // Only the classes both rows have are averaged; extra classes in the merged row keep their
    // values.
    const std::size_t length = std::min(merged.size(), other.size());
    for (std::size_t k = 0; k < length; ++k) {
        const float a = merged[k];
        const float b = other[k];
        const float m = std::max(a, b);
        // When both values are negative infinity the shifted form would compute -inf minus -inf,
        // so the result stays negative infinity. Equal inputs x give x + log 2 - ln 2 = x.
        merged[k] = m == -std::numeric_limits<float>::infinity()
                        ? m
                        : m + std::log(std::exp(a - m) + std::exp(b - m)) - ln2;
    }
}

CtcLogProbResult CtcLogProbInference::stitch(std::vector<CtcLogProbResult> windows, std::int64_t sampleCount) const {
    // An empty list, or a first window without a positive frame duration, gives an empty result.
    if (windows.empty() || !(windows.front().frameDuration > 0)) return {};
    const double frameDuration = windows.front().frameDuration;
    // The overlap is converted to whole frames with truncation: a 1 s overlap at 0.08 s frames
    // covers 12 frames, not 12.5.
    const auto overlapFrames = static_cast<std::int64_t>(
        static_cast<double>(chunkOverlapSamples) / static_cast<double>(sampleRate) / frameDuration);
    CtcFrames merged;
    for (std::size_t index = 0; index < windows.size(); ++index) {
        CtcFrames& rows = windows[index].logProbs;
        // Empty windows add nothing, and a later window that finds `merged` still empty is
        // appended whole because zero rows are shared.
        if (rows.empty()) continue;
        if (index == 0) {
            merged = std::move(rows);
            continue;
        }
        const auto mergedRows = static_cast<std::int64_t>(merged.size());
        const std::int64_t shared = std::min(mergedRows, overlapFrames);
        // The tail of `merged` and the head of the new window describe the same audio, so up to
        // `shared` rows are averaged in place. The new window's remaining rows are appended after
        // them, so each boundary shortens the total by the averaged count.
        const std::int64_t averaged = std::min(static_cast<std::int64_t>(rows.size()), shared);
        for (std::int64_t j = 0; j < averaged; ++j) {
            averageInProbability(merged[static_cast<std::size_t>(mergedRows - averaged + j)], rows[static_cast<std::size_t>(j)]);
        }
        merged.insert(merged.end(), std::make_move_iterator(rows.begin() + averaged), std::make_move_iterator(rows.end()));
    }
    debug("Concatenated: " + std::to_string(merged.size()) + " total frames");
    debug("Overlap frames averaged: " + std::to_string(overlapFrames) + " per boundary");
    debug("==============================");

    CtcLogProbResult result;
    result.totalFrames = static_cast<int>(merged.size());
    result.logProbs = std::move(merged);
    result.frameDuration = frameDuration;
    // The result reports every input sample as used, not just those of one window, and the first
    // window's frame duration for the whole matrix.
    result.audioSamplesUsed = sampleCount;
    return result;
}

}  // namespace tessaro
