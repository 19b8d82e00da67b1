/*
 * Computes log-mel features for a whole recording at once, then slices them into chunks. Each
 * chunk has a core of chunkLen frames, up to lc frames of left context before it and up to rc
 * frames of look-ahead after it. The context sizes are the config's model-frame counts times the
 * subsampling factor.
 */
#include "engine/Diarizer/Sortformer/SortformerFeatureLoader.hpp"

#include <algorithm>

#include "engine/Shared/AudioMelSpectrogram.hpp"

namespace tessaro {

SortformerFeatureLoader::SortformerFeatureLoader(const SortformerConfig& config, std::span<const float> audio)
    : lc(std::int64_t{config.chunkLeftContext} * SortformerConfig::subsamplingFactor),
      rc(std::int64_t{config.chunkRightContext} * SortformerConfig::subsamplingFactor),
      chunkLen(config.coreFrames()),
      melFeatures(SortformerConfig::melFeatures) {
    AudioMelSpectrogram mel;
    auto features = mel.computeFlatTransposed(audio, 0.0F);
    featSeq = std::move(features.mel);
    featLength = features.melLength;
    featSeqLength = features.numFrames;
    // Counts only chunks whose core and full look-ahead both fit; e.g. featLength 100, rc 8 and
    // chunkLen 20 give (100-8)/20 = 4.
    numChunks = std::max<std::int64_t>(0, (featLength - rc) / chunkLen);
}

std::optional<SortformerChunk> SortformerFeatureLoader::next() {
    const std::int64_t end = std::min(featLength, startFeat + chunkLen);
    endFeat = end;
    if (startFeat >= end) return std::nullopt;
    const std::int64_t right = std::min(featLength - end, rc);
    const std::int64_t leftOffset = std::min(startFeat, lc);
    const std::int64_t first = startFeat - leftOffset;
    SortformerChunk chunk;
    chunk.features.assign(featSeq.begin() + first * melFeatures, featSeq.begin() + (end + right) * melFeatures);
    // Also clamped by featSeqLength and floored at zero, so it can be shorter than the slice
    // copied into features.
    chunk.chunkLength = std::max<std::int64_t>(0, std::min(end + right - first, featSeqLength - first));
    chunk.leftOffset = leftOffset;
    chunk.rightOffset = right;
    startFeat = end;
    return chunk;
}

std::int64_t sortformerLeftContextFrames(std::int64_t leftOffset) {
    constexpr std::int64_t factor = SortformerConfig::subsamplingFactor;
    // Rounds half up; were the factor 8, offsets 3 and 4 would give 0 and 1.
    return (leftOffset + factor / 2) / factor;
}

std::int64_t sortformerRightContextFrames(std::int64_t rightOffset) {
    constexpr std::int64_t factor = SortformerConfig::subsamplingFactor;
    // Ceiling division, so any partial model frame of look-ahead counts as a whole one.
    return (rightOffset + factor - 1) / factor;
}

}  // namespace tessaro
