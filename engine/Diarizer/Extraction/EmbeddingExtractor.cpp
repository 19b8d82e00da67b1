/*
 * Builds one speaker embedding per mask for a chunk of audio by running the embedding model once
 * per mask that is active enough. getEmbeddings checks the inputs and tiles the audio across a 3 x
 * 160000 float32 waveform array. For each active mask it keeps the frames that cover real audio,
 * tiles them the same way into a 3 x frames mask array, and calls embed. The waveform array is
 * written once and shared by every prediction, while the mask array is rewritten before each one.
 * embed reads the first 256 values of the model's "embedding" output.
 */
#include "engine/Diarizer/Extraction/EmbeddingExtractor.hpp"

#include "engine/Shared/LoggerCategories.hpp"
#include "engine/Shared/ZeroCopyDiarizerFeatureProvider.hpp"

#include <algorithm>
#include <numeric>
#include <string>

namespace tessaro {

using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

// `values` holds its first `filled` entries; repeats them periodically to its end.
void repeatPrefix(std::vector<float>& values, std::size_t filled) {
    // An empty prefix would never grow, so the loop would not end; the buffer keeps its zeros
    // instead. Each pass doubles the copied span: with 10 slots and 3 filled, slots 3..5 take
    // 0..2, then slots 6..9 take 0..3, which keeps the period of 3.
    if (filled == 0) return;
    while (filled < values.size()) {
        const std::size_t count = std::min(filled, values.size() - filled);
        std::copy_n(values.begin(), count, values.begin() + static_cast<std::ptrdiff_t>(filled));
        filled += count;
    }
}

// Every mask is written into one mask array whose width comes from the first mask, so all masks
// must match it.
void checkInput(std::span<const float> audio, const std::vector<std::vector<float>>& masks) {
    if (audio.size() > static_cast<std::size_t>(EmbeddingExtractor::waveformSamples)) {
        throw DiarizerError::processingFailed("Embedding audio holds " + std::to_string(audio.size()) +
                                              " samples, at most 160000 fit the model");
    }
    for (const auto& mask : masks) {
        if (mask.size() != masks.front().size()) {
            throw DiarizerError::processingFailed("Embedding masks differ in length: " +
                                                  std::to_string(masks.front().size()) + " and " +
                                                  std::to_string(mask.size()) + " frames");
        }
    }
}

}  // namespace

EmbeddingExtractor::EmbeddingExtractor(std::shared_ptr<const platform::ml::MLModel> embeddingModel)
    : wespeakerModel_(std::move(embeddingModel)),
      logger_(std::string(LoggerCategories::embeddingExtractor)),
      memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()) {
    logger_.info("EmbeddingExtractor ready with ANE memory optimizer");
}

std::vector<std::vector<float>> EmbeddingExtractor::getEmbeddings(std::span<const float> audio,
                                                                  const std::vector<std::vector<float>>& masks,
                                                                  float minActivityThreshold) {
    // Returns before checkInput, so with no masks oversized audio is not reported.
    if (masks.empty()) return {};
    checkInput(audio, masks);
    // checkInput has already made every mask this long.
    const auto frames = static_cast<std::int64_t>(masks.front().size());
    auto waveform = memoryOptimizer_->createAlignedArray({3, waveformSamples}, MLMultiArrayDataType::float32);
    auto maskArray = memoryOptimizer_->createAlignedArray({3, frames}, MLMultiArrayDataType::float32);

    // Zero-filled first, so empty audio gives an all-zero waveform; otherwise repeatPrefix tiles
    // the audio over the whole row.
    std::vector<float> row(static_cast<std::size_t>(waveformSamples), 0.0f);
    std::copy(audio.begin(), audio.end(), row.begin());
    repeatPrefix(row, audio.size());
    memoryOptimizer_->optimizedCopy(row, *waveform, 0, false);

    // The mask frames that cover real audio, rounded half up.
    const auto samples = static_cast<std::int64_t>(audio.size());
    // Scales the mask length by the audio's share of the 160000 samples. With 589 frames and 80000
    // samples this is (589*80000 + 80000) / 160000 = 295, so 294.5 rounds up. The std::min keeps
    // the result at most frames.
    const auto kept = static_cast<std::size_t>(std::min(frames, (frames * samples + 80000) / waveformSamples));

    std::vector<std::vector<float>> embeddings;
    embeddings.reserve(masks.size());
    std::vector<float> maskRow(static_cast<std::size_t>(frames));
    for (const auto& mask : masks) {
        // Activity sums the whole mask, including frames past kept.
        const float activity = std::accumulate(mask.begin(), mask.end(), 0.0f);
        if (activity < minActivityThreshold) {
            // A quiet mask gets 256 zeros without a model call, so the output still has one entry
            // per mask.
            embeddings.emplace_back(static_cast<std::size_t>(embeddingSize), 0.0f);
            continue;
        }
        // Frames past kept are replaced by repeats of the kept frames, matching how the audio was
        // tiled. When kept is 0 the row stays all zeros.
        std::fill(maskRow.begin(), maskRow.end(), 0.0f);
        std::copy_n(mask.begin(), kept, maskRow.begin());
        repeatPrefix(maskRow, kept);
        memoryOptimizer_->optimizedCopy(maskRow, *maskArray, 0, false);
        embeddings.push_back(embed(waveform, maskArray));
    }
    return embeddings;
}

std::vector<float> EmbeddingExtractor::embed(const std::shared_ptr<MLMultiArray>& waveform,
                                             const std::shared_ptr<MLMultiArray>& maskArray) const {
    const ZeroCopyDiarizerFeatureProvider features(
        {{"waveform", MLFeatureValue(waveform)}, {"mask", MLFeatureValue(maskArray)}});
    // A prediction without an "embedding" feature, or one that is not a multi-array, yields 256
    // zeros below.
    const auto prediction = wespeakerModel_->prediction(features);
    const auto value = prediction->featureValue("embedding");
    const auto output = value ? value->multiArrayValue() : nullptr;
    std::vector<float> embedding(static_cast<std::size_t>(embeddingSize), 0.0f);
    if (!output) return embedding;
    // The embedding is the first row; a shorter row would mix rows.
    const std::int64_t rowLength = output->shape().empty() ? 0 : output->shape().back();
    if (rowLength < embeddingSize) {
        throw DiarizerError::processingFailed("Embedding output rows hold " + std::to_string(rowLength) +
                                              " values, expected at least 256");
    }
    // Reads flat indices 0..255, which is the first row only because each row holds at least 256
    // values.
    for (std::int64_t i = 0; i < embeddingSize; ++i) embedding[static_cast<std::size_t>(i)] = static_cast<float>(output->value(i));
    return embedding;
}

}  // namespace tessaro
