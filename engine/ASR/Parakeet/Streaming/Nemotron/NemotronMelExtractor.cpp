/*
 * Wraps one shared AudioMelSpectrogram set up for the streaming encoders and repackages its flat
 * band-major output as a float32 array of shape [1, nMels, frames]. The constructor fixes every
 * spectrogram parameter except the band count. melSpectrogram then only computes and copies,
 * without reshaping or transposing.
 */
#include "engine/ASR/Parakeet/Streaming/Nemotron/NemotronMelExtractor.hpp"

#include <algorithm>

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace tessaro {

NemotronMelExtractor::NemotronMelExtractor(std::int64_t melFeatures)
    : mel(std::make_shared<AudioMelSpectrogram>(16000, static_cast<int>(melFeatures), 512, 160, 400,
                                                AudioMelSpectrogram::defaultPreemph, 1, 0x1p-24f,
                                                AudioMelSpectrogram::LogFloorMode::additive, false)),
      nMels(melFeatures),
      hopLength(160) {}

std::shared_ptr<MLMultiArray> NemotronMelExtractor::melSpectrogram(std::span<const float> samples) const {
    // The band-major variant yields the transposed computation's values already
    // in the encoder's order.
    const AudioMelSpectrogram::FlatResult features = mel->computeFlat(samples, 0.0f);
    const std::int64_t frames = features.numFrames;
    auto array = MLMultiArray::make({1, nMels, frames}, MLMultiArrayDataType::float32);
    // The copy length comes from features.mel, so it must not exceed nMels x frames elements of
    // the new array.
    std::copy(features.mel.begin(), features.mel.end(), array->storage<float>().begin());
    return array;
}

}  // namespace tessaro
