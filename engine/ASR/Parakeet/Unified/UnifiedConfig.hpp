#pragma once

#include <cstdint>
#include <string>

namespace tessaro {

// The geometry of the unified model and of its streaming window. Every
// derived value is computed on access; the constructor refuses fields whose
// products would not fit in 64 bits.
class UnifiedConfig {
public:
    // std::invalid_argument naming the field for a count below 1 (left
    // context below 0), a rate of 0, a blank id outside 32 bits or a product
    // beyond 64 bits.
    UnifiedConfig(std::int64_t leftFrames, std::int64_t chunkFrames, std::int64_t rightFrames, std::int64_t sampleRate,
                  std::int64_t frameSamples, std::int64_t melFeatures, std::int64_t decoderLayers,
                  std::int64_t decoderHidden, std::int64_t blankIdx, std::int64_t maxSymbolsPerFrame,
                  bool seamTimingRealignment);

    std::int64_t leftFrames() const { return leftFrames_; }
    std::int64_t chunkFrames() const { return chunkFrames_; }
    std::int64_t rightFrames() const { return rightFrames_; }
    std::int64_t sampleRate() const { return sampleRate_; }
    std::int64_t frameSamples() const { return frameSamples_; }
    std::int64_t melFeatures() const { return melFeatures_; }
    std::int64_t decoderLayers() const { return decoderLayers_; }
    std::int64_t decoderHidden() const { return decoderHidden_; }
    std::int64_t blankIdx() const { return blankIdx_; }
    std::int64_t maxSymbolsPerFrame() const { return maxSymbolsPerFrame_; }
    bool seamTimingRealignment() const { return seamTimingRealignment_; }

    std::int64_t windowSamples() const { return (leftFrames_ + chunkFrames_ + rightFrames_) * frameSamples_; }
    std::int64_t chunkSamples() const { return chunkFrames_ * frameSamples_; }
    std::int64_t rightSamples() const { return rightFrames_ * frameSamples_; }
    std::int64_t latencyMs() const { return (chunkFrames_ + rightFrames_) * frameSamples_ * 1000 / sampleRate_; }
    // "70_13_13": names the streaming encoder of this geometry.
    std::string contextSuffix() const;

    bool operator==(const UnifiedConfig&) const = default;

private:
    std::int64_t leftFrames_;
    std::int64_t chunkFrames_;
    std::int64_t rightFrames_;
    std::int64_t sampleRate_;
    std::int64_t frameSamples_;
    std::int64_t melFeatures_;
    std::int64_t decoderLayers_;
    std::int64_t decoderHidden_;
    std::int64_t blankIdx_;
    std::int64_t maxSymbolsPerFrame_;
    bool seamTimingRealignment_;
};

}  // namespace tessaro
