/*
 * Runs the segmentation model on one audio chunk and decodes its "segments" scores into 0/1
 * activity for three local speakers per frame. getSegments copies the chunk into an input array
 * from the memory optimizer and runs the model. It then validates the output with checkShape
 * before frameActivity decodes it. frameActivity picks each frame's highest-scoring class and
 * expands it through the powerset table. The prediction's feature provider is returned alongside
 * the activity.
 */
#include "engine/Diarizer/Segmentation/SegmentationProcessor.hpp"

#include "engine/Shared/ZeroCopyDiarizerFeatureProvider.hpp"

#include <array>
#include <string>

namespace tessaro {

using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

// This is the number of rows in the powerset table. checkShape rejects outputs with more classes,
// so a winning class index always falls inside the table.
constexpr std::int64_t powersetClasses = 7;

// Class -> active local speakers: none; 0; 1; 2; 0 and 1; 0 and 2; 1 and 2.
constexpr std::array<std::array<bool, 3>, powersetClasses> powerset{{{false, false, false},
                                                                      {true, false, false},
                                                                      {false, true, false},
                                                                      {false, false, true},
                                                                      {true, true, false},
                                                                      {true, false, true},
                                                                      {false, true, true}}};

// Only the rank and the upper bound on classes are checked. An output with fewer than 7 classes
// passes, and its missing classes can simply never win.
void checkShape(const MLMultiArray& output) {
    const auto& shape = output.shape();
    if (shape.size() != 3) {
        throw DiarizerError::processingFailed("Segmentation output has rank " + std::to_string(shape.size()) +
                                              ", expected 3");
    }
    if (shape[2] > powersetClasses) {
        throw DiarizerError::processingFailed("Segmentation output has " + std::to_string(shape[2]) +
                                              " classes, at most 7 are known");
    }
}

// Batch entry 0 of the scores, read through the output's strides and data type.
std::vector<std::vector<float>> frameActivity(const MLMultiArray& output) {
    const std::int64_t frames = output.shape()[1];
    const std::int64_t classes = output.shape()[2];
    std::vector<std::vector<float>> activity(static_cast<std::size_t>(frames),
                                             std::vector<float>(SegmentationProcessor::localSpeakers, 0.0f));
    // An empty batch or zero classes leaves every frame all zero instead of reading outside the
    // array.
    if (output.shape()[0] < 1 || classes < 1) return activity;
    for (std::int64_t f = 0; f < frames; ++f) {
        std::int64_t winner = 0;
        // The scan uses a strict >, so among tied scores the lowest class index wins. Example:
        // scores 0.1, 0.7, 0.7 choose class 1, which makes only speaker 0 active.
        double best = output.valueAt({0, f, 0});
        for (std::int64_t c = 1; c < classes; ++c) {
            const double score = output.valueAt({0, f, c});
            if (score > best) {
                best = score;
                winner = c;
            }
        }
        // Class 0 leaves the frame at zero. Class 5, for instance, sets speakers 0 and 2.
        for (std::size_t s = 0; s < 3; ++s) {
            if (powerset[static_cast<std::size_t>(winner)][s]) activity[static_cast<std::size_t>(f)][s] = 1.0f;
        }
    }
    return activity;
}

}  // namespace

SegmentationProcessor::SegmentationProcessor() : memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()) {}

SegmentationProcessor::Segments SegmentationProcessor::getSegments(std::span<const float> audioChunk,
                                                                   const platform::ml::MLModel& segmentationModel,
                                                                   std::int64_t chunkSize) {
    // The input is shaped [1, 1, chunkSize].
    auto input = memoryOptimizer_->createAlignedArray({1, 1, chunkSize}, MLMultiArrayDataType::float32);
    // Only the first min(size, chunkSize) samples are copied, so a longer chunk is truncated.
    const auto copied = std::min<std::size_t>(audioChunk.size(), static_cast<std::size_t>(chunkSize));
    memoryOptimizer_->optimizedCopy(audioChunk.first(copied), *input, 0, true);
    const ZeroCopyDiarizerFeatureProvider features({{"audio", MLFeatureValue(input)}});
    // The prediction is moved into the result at the end, so the caller keeps the model's outputs
    // alive alongside the decoded activity.
    auto prediction = segmentationModel.prediction(features);
    const auto value = prediction->featureValue("segments");
    // A missing "segments" feature and one that is not a multi-array both end in processingFailed.
    const auto output = value ? value->multiArrayValue() : nullptr;
    if (!output) throw DiarizerError::processingFailed("Missing segments output from segmentation model");
    checkShape(*output);
    // The decoded frames are wrapped in one outer vector, the single batch entry.
    return {{frameActivity(*output)}, std::move(prediction)};
}

}  // namespace tessaro
