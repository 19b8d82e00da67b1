#pragma once

#include "engine/Shared/AudioMelSpectrogram.hpp"
#include "platform/ml/MLMultiArray.hpp"

#include <cstdint>
#include <memory>
#include <span>

namespace tessaro {

// The log-mel front end of the cache-aware streaming encoders, handing one
// chunk's features over in the encoders' [1, bands, frames] layout. One
// extractor serves one caller at a time.
struct NemotronMelExtractor {
    std::shared_ptr<AudioMelSpectrogram> mel;
    std::int64_t nMels;
    std::int64_t hopLength;

    // The streaming front end with `melFeatures` bands: 16 kHz, 512-point
    // transform, hop 160, window 400 (symmetric Hann), pre-emphasis 0.97,
    // additive log floor 2^-24.
    explicit NemotronMelExtractor(std::int64_t melFeatures = 128);

    // Float32 [1, nMels, frames], band-major and dense. Every call stands
    // alone: no pre-emphasis state is carried over.
    std::shared_ptr<platform::ml::MLMultiArray> melSpectrogram(std::span<const float> samples) const;
};

}  // namespace tessaro
