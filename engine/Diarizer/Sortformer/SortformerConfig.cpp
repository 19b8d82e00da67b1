/*
 * Builds Sortformer settings. The full constructor clamps values to what the model can run. The
 * named presets are each built once as function-local statics from the private default
 * constructor. They set only the variant, chunk length, right context, FIFO length and update
 * period, and keep every other default. The remaining methods turn model frames into seconds and
 * mel-frame counts.
 */
#include "engine/Diarizer/Sortformer/SortformerConfig.hpp"

#include <algorithm>

namespace tessaro {
namespace {

using ModelNames::Sortformer::Variant;

}  // namespace

// The 4 in spkcacheLen is the speaker count, so 3 silence frames per speaker force a cache of at
// least 16 frames. The update period is clamped between the already-clamped chunkLen, which is
// declared earlier and so initialized first, and fifoLen + chunkLen. With chunk 6 and FIFO 40, a
// period of 31 stays 31, while 100 becomes 46.
SortformerConfig::SortformerConfig(std::optional<Variant> modelVariant_,
                                   ModelNames::Sortformer::ModelPrecision precision_, int chunkLen_, int chunkLeftContext_, int chunkRightContext_, int fifoLen_,
                                   int spkcacheLen_, int spkcacheUpdatePeriod_, float silenceThreshold_,
                                   int spkcacheSilFramesPerSpk_, float predScoreThreshold_, float scoresBoostLatest_,
                                   float strongBoostRate_, float weakBoostRate_, float minPosScoresRate_,
                                   bool debugMode_)
    : modelVariant(modelVariant_),
      precision(precision_),
      chunkLen(std::max(1, chunkLen_)),
      chunkLeftContext(chunkLeftContext_),
      chunkRightContext(chunkRightContext_),
      fifoLen(fifoLen_),
      spkcacheLen(std::max(spkcacheLen_, (spkcacheSilFramesPerSpk_ + 1) * 4)),
      spkcacheUpdatePeriod(std::max(chunkLen, std::min(fifoLen_ + chunkLen, spkcacheUpdatePeriod_))),
      spkcacheSilFramesPerSpk(spkcacheSilFramesPerSpk_),
      debugMode(debugMode_),
      silenceThreshold(silenceThreshold_),
      predScoreThreshold(predScoreThreshold_),
      scoresBoostLatest(scoresBoostLatest_),
      strongBoostRate(strongBoostRate_),
      weakBoostRate(weakBoostRate_),
      minPosScoresRate(minPosScoresRate_) {}

// Bypasses the clamping constructor, so preset values are used exactly as given.
SortformerConfig SortformerConfig::preset(Variant variant, int chunkLen, int chunkRightContext, int fifoLen,
                                          int spkcacheUpdatePeriod) {
    SortformerConfig config;
    config.modelVariant = variant;
    config.chunkLen = chunkLen;
    config.chunkRightContext = chunkRightContext;
    config.fifoLen = fifoLen;
    config.spkcacheUpdatePeriod = spkcacheUpdatePeriod;
    return config;
}

// Returns the same static object as fastV2_1.
const SortformerConfig& SortformerConfig::defaultPreset() { return fastV2_1(); }

const SortformerConfig& SortformerConfig::fastV2() {
    static const SortformerConfig config = preset(Variant::fastV2, 6, 7, 40, 31);
    return config;
}

const SortformerConfig& SortformerConfig::fastV2_1() {
    static const SortformerConfig config = preset(Variant::fastV2_1, 6, 7, 40, 31);
    return config;
}

const SortformerConfig& SortformerConfig::balancedV2() {
    static const SortformerConfig config = preset(Variant::balancedV2, 6, 7, 188, 144);
    return config;
}

const SortformerConfig& SortformerConfig::balancedV2_1() {
    static const SortformerConfig config = preset(Variant::balancedV2_1, 6, 7, 188, 144);
    return config;
}

const SortformerConfig& SortformerConfig::highContextV2() {
    static const SortformerConfig config = preset(Variant::highContextV2, 340, 40, 40, 340);
    return config;
}

const SortformerConfig& SortformerConfig::highContextV2_1() {
    static const SortformerConfig config = preset(Variant::highContextV2_1, 340, 40, 40, 340);
    return config;
}

const SortformerConfig& SortformerConfig::efficientV2_1() {
    static const SortformerConfig config = preset(Variant::efficientV2_1, 25, 7, 40, 31);
    return config;
}

// 8 × 160 / 16000 gives 0.08 s per model frame.
float SortformerConfig::frameDurationSeconds() const {
    return static_cast<float>(subsamplingFactor * melStride) / static_cast<float>(sampleRate);
}

// The fast presets give (6 + 1 + 7) × 8 = 112 mel frames, and the high-context presets give (340 +
// 1 + 40) × 8 = 3048.
std::int64_t SortformerConfig::chunkMelFrames() const {
    return (std::int64_t{chunkLen} + chunkLeftContext + chunkRightContext) * subsamplingFactor;
}

std::int64_t SortformerConfig::coreFrames() const { return std::int64_t{subsamplingFactor} * chunkLen; }

// Only the sum of chunk and contexts is compared, so two configs that split the same total
// differently still count as compatible.
bool SortformerConfig::isCompatible(const SortformerConfig& other) const {
    return chunkMelFrames() == other.chunkMelFrames() && fifoLen == other.fifoLen &&
           spkcacheLen == other.spkcacheLen;
}

}  // namespace tessaro
