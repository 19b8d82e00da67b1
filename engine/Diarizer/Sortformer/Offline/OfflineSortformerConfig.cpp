/*
 * Builds the offline Sortformer settings and keeps one shared default instance. It also derives
 * how long one output frame lasts from the mel hop, the subsampling factor and the sample rate.
 */
#include "engine/Diarizer/Sortformer/Offline/OfflineSortformerConfig.hpp"

namespace tessaro {

OfflineSortformerConfig::OfflineSortformerConfig(ModelNames::Sortformer::ModelPrecision precision_,
                                                 std::int64_t overlapOutputFrames_)
    : precision(precision_), overlapOutputFrames(overlapOutputFrames_) {}

const OfflineSortformerConfig& OfflineSortformerConfig::offlineV2_1() {
    // A function-local static is built once, on the first call, with thread-safe initialisation.
    // Every call returns the same default-precision, default-overlap instance.
    static const OfflineSortformerConfig config;
    return config;
}

float OfflineSortformerConfig::frameDurationSeconds() const {
    // One output frame spans subsamplingFactor mel hops of melStride samples each, so dividing by
    // the sample rate gives its length in seconds.
    return static_cast<float>(subsamplingFactor) * static_cast<float>(melStride) / static_cast<float>(sampleRate);
}

}  // namespace tessaro
