/*
 * Turns one zero-padded window of samples into the encoder's mel input. The spectrogram gives
 * frame-major values for a fixed frame count, and each band is normalised over the valid frames
 * only. The result is then transposed into a [1, bands, frames] array, returned alongside an int32
 * length.
 */
#include "engine/ASR/Parakeet/Unified/UnifiedMelExtractor.hpp"

#include "engine/Shared/AudioMelSpectrogram.hpp"

#include <algorithm>
#include <cmath>

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace tessaro {

UnifiedMelExtractor::UnifiedMelExtractor(std::int64_t melFeatures, std::int64_t windowSamples)
    : mel_(std::make_shared<AudioMelSpectrogram>(16000, static_cast<int>(melFeatures), 512, static_cast<int>(hopLength),
                                                 400, 0.97f, 1, 0x1p-24f, AudioMelSpectrogram::LogFloorMode::additive,
                                                 false)),
      nMels_(melFeatures),
      windowSamples_(windowSamples),
      totalFrames_(windowSamples / hopLength + 1) {}

std::pair<std::shared_ptr<MLMultiArray>, std::shared_ptr<MLMultiArray>> UnifiedMelExtractor::features(
    std::span<const float> window, std::int64_t validCount) const {
    auto flat = mel_->computeFlatTransposed(window, 0.0f, AudioMelSpectrogram::PaddingMode::center, totalFrames_).mel;
    // Only the first validCount samples are real audio. For example, 48000 valid samples at a hop
    // of 160 give 300 frames, capped at the window's frame count.
    const std::int64_t validFrames = std::clamp<std::int64_t>(validCount / hopLength, 0, totalFrames_);
    normalizePerFeature(flat, totalFrames_, validFrames);

    auto mel = MLMultiArray::make({1, nMels_, totalFrames_}, MLMultiArrayDataType::float32);
    float* out = mel->storage<float>().data();
    for (std::int64_t band = 0; band < nMels_; ++band) {
        for (std::int64_t frame = 0; frame < totalFrames_; ++frame) {
            // Rewrites frame-major values in band-major order, the layout of the "mel" input.
            out[band * totalFrames_ + frame] = flat[static_cast<std::size_t>(frame * nMels_ + band)];
        }
    }
    auto length = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
    length->storage<std::int32_t>()[0] = static_cast<std::int32_t>(validFrames);
    return {std::move(mel), std::move(length)};
}

void UnifiedMelExtractor::normalizePerFeature(std::vector<float>& flat, std::int64_t frames,
                                              std::int64_t validFrames) const {
    if (validFrames <= 0) {
        std::fill(flat.begin(), flat.end(), 0.0f);
        return;
    }
    auto at = [&](std::int64_t frame, std::int64_t band) -> float& {
        return flat[static_cast<std::size_t>(frame * nMels_ + band)];
    };
    const float count = static_cast<float>(validFrames);
    // Unbiased (n − 1) variance; a single valid frame divides by 1 instead of 0.
    const float divisor = validFrames > 1 ? static_cast<float>(validFrames - 1) : 1.0f;
    for (std::int64_t band = 0; band < nMels_; ++band) {
        float sum = 0;
        for (std::int64_t frame = 0; frame < validFrames; ++frame) sum += at(frame, band);
        const float mean = sum / count;
        float squares = 0;
        for (std::int64_t frame = 0; frame < validFrames; ++frame) {
            const float deviation = at(frame, band) - mean;
            squares += deviation * deviation;
        }
        // The offset keeps a constant band from dividing by zero. For values 1 and 3: mean 2,
        // squares 2, std √2 + 0.00001, giving about −0.707 and 0.707.
        const float std = std::sqrt(squares / divisor) + 0.00001f;
        for (std::int64_t frame = 0; frame < frames; ++frame) {
            // Padding frames past validFrames become 0, so they carry no value into the encoder.
            at(frame, band) = frame < validFrames ? (at(frame, band) - mean) / std : 0.0f;
        }
    }
}

}  // namespace tessaro
