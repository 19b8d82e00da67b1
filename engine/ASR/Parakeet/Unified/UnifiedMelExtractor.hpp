#pragma once

#include "platform/ml/MLMultiArray.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace tessaro {

class AudioMelSpectrogram;

// The unified encoders' front end: log-mel features of one fixed-size window,
// normalised per mel bin over the frames that hold audio. One extractor
// serves one thread at a time.
class UnifiedMelExtractor {
public:
    static constexpr std::int64_t hopLength = 160;

    UnifiedMelExtractor(std::int64_t melFeatures, std::int64_t windowSamples);

    std::int64_t nMels() const { return nMels_; }
    std::int64_t windowSamples() const { return windowSamples_; }
    // The fixed mel frame count of the encoder input.
    std::int64_t totalFrames() const { return totalFrames_; }

    // `window` holds windowSamples() samples, audio in the first `validCount`.
    // Returns "mel" float32 [1, nMels, totalFrames] and "mel_length" int32 [1].
    std::pair<std::shared_ptr<platform::ml::MLMultiArray>, std::shared_ptr<platform::ml::MLMultiArray>> features(
        std::span<const float> window, std::int64_t validCount) const;

private:
    void normalizePerFeature(std::vector<float>& flat, std::int64_t frames, std::int64_t validFrames) const;

    std::shared_ptr<AudioMelSpectrogram> mel_;
    std::int64_t nMels_;
    std::int64_t windowSamples_;
    std::int64_t totalFrames_;
};

}  // namespace tessaro
