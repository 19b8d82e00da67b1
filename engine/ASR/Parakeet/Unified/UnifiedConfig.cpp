/*
 * Validates the unified model's geometry once, at construction, so that the header's derived
 * accessors and the batch layout's products stay within 64 bits. contextSuffix joins the three
 * context counts with underscores.
 */
#include "engine/ASR/Parakeet/Unified/UnifiedConfig.hpp"

#include <limits>
#include <stdexcept>

namespace tessaro {

namespace {

constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();

void requireAtLeast(std::int64_t value, std::int64_t minimum, const char* field) {
    if (value < minimum) {
        // The message carries the bound and the rejected value, e.g. "UnifiedConfig: chunkFrames
        // must be at least 1, got 0".
        throw std::invalid_argument(std::string("UnifiedConfig: ") + field + " must be at least " +
                                    std::to_string(minimum) + ", got " + std::to_string(value));
    }
}

// Both factors are positive.
void requireProductFits(std::int64_t a, std::int64_t b, const char* field) {
    // Comparing a against max / b tests a * b > max without forming the overflowing product. For a
    // = 2^62 and b = 4 it throws, since 2^62 exceeds max / 4 = 2^61 − 1.
    if (a > int64Max / b) throw std::invalid_argument(std::string("UnifiedConfig: ") + field + " is too large");
}

}  // namespace

UnifiedConfig::UnifiedConfig(std::int64_t leftFrames, std::int64_t chunkFrames, std::int64_t rightFrames,
                             std::int64_t sampleRate, std::int64_t frameSamples, std::int64_t melFeatures,
                             std::int64_t decoderLayers, std::int64_t decoderHidden, std::int64_t blankIdx,
                             std::int64_t maxSymbolsPerFrame, bool seamTimingRealignment)
    : leftFrames_(leftFrames),
      chunkFrames_(chunkFrames),
      rightFrames_(rightFrames),
      sampleRate_(sampleRate),
      frameSamples_(frameSamples),
      melFeatures_(melFeatures),
      decoderLayers_(decoderLayers),
      decoderHidden_(decoderHidden),
      blankIdx_(blankIdx),
      maxSymbolsPerFrame_(maxSymbolsPerFrame),
      seamTimingRealignment_(seamTimingRealignment) {
    requireAtLeast(leftFrames, 0, "leftFrames");
    requireAtLeast(chunkFrames, 1, "chunkFrames");
    requireAtLeast(rightFrames, 0, "rightFrames");
    requireAtLeast(sampleRate, 1, "sampleRate");
    requireAtLeast(frameSamples, 1, "frameSamples");
    requireAtLeast(melFeatures, 1, "melFeatures");
    requireAtLeast(decoderLayers, 1, "decoderLayers");
    requireAtLeast(decoderHidden, 1, "decoderHidden");
    requireAtLeast(maxSymbolsPerFrame, 1, "maxSymbolsPerFrame");
    // Negative ids pass as long as they fit in int32.
    if (blankIdx < std::numeric_limits<std::int32_t>::min() || blankIdx > std::numeric_limits<std::int32_t>::max()) {
        throw std::invalid_argument("UnifiedConfig: blankIdx must fit in 32 bits, got " + std::to_string(blankIdx));
    }
    // The sum is checked one addition at a time, so neither partial sum overflows. All three
    // counts are already known to be non-negative.
    if (leftFrames > int64Max - chunkFrames || leftFrames + chunkFrames > int64Max - rightFrames) {
        throw std::invalid_argument("UnifiedConfig: leftFrames + chunkFrames + rightFrames is too large");
    }
    requireProductFits(leftFrames + chunkFrames + rightFrames, frameSamples, "windowSamples");
    // latencyMs multiplies the look-ahead samples by 1000.
    requireProductFits((chunkFrames + rightFrames) * frameSamples, 1000, "latencyMs");
    requireProductFits(decoderLayers, decoderHidden, "decoderLayers x decoderHidden");
    // Covers UnifiedBatchLayout::windowSamples, which multiplies the rate by 15. Its 2 *
    // sampleRate then fits as well.
    requireProductFits(sampleRate, 15, "sampleRate");
}

std::string UnifiedConfig::contextSuffix() const {
    return std::to_string(leftFrames_) + "_" + std::to_string(chunkFrames_) + "_" + std::to_string(rightFrames_);
}

}  // namespace tessaro
