/*
 * Holds two per-instance choices, precision and window overlap, beside fixed model dimensions. The
 * dimensions are compile-time constants copied from the stored defaults and shared by every
 * instance. Code that sizes buffers or windows reads those constants directly.
 */
#pragma once

#include <cstdint>

#include "engine/ModelNames.hpp"
#include "engine/Shared/StoredDefaults.hpp"

namespace tessaro {

// Settings of the offline Sortformer diarizer: windows of 384 output frames
// (80 ms each) that overlap by `overlapOutputFrames`.
struct OfflineSortformerConfig {
    explicit OfflineSortformerConfig(
        ModelNames::Sortformer::ModelPrecision precision = ModelNames::Sortformer::ModelPrecision::fp16,
        std::int64_t overlapOutputFrames = StoredDefaults::OfflineSortformerConfig::overlapOutputFrames);

    static const OfflineSortformerConfig& offlineV2_1();

    float frameDurationSeconds() const;
    // The models allocate their mel input array with this width. runOffline zero-pads or cuts each
    // window to it, and the diarizer uses it as the window length.
    std::int64_t windowMelFrames() const { return windowOutputFrames * subsamplingFactor; }

    // Static members are not part of a defaulted comparison, so two configs are equal exactly when
    // precision and overlap match.
    bool operator==(const OfflineSortformerConfig&) const = default;

    static constexpr std::int64_t windowOutputFrames = StoredDefaults::OfflineSortformerConfig::windowOutputFrames;
    static constexpr std::int64_t subsamplingFactor = StoredDefaults::OfflineSortformerConfig::subsamplingFactor;
    static constexpr std::int64_t numSpeakers = StoredDefaults::OfflineSortformerConfig::numSpeakers;
    static constexpr std::int64_t melFeatures = StoredDefaults::OfflineSortformerConfig::melFeatures;
    static constexpr std::int64_t sampleRate = StoredDefaults::OfflineSortformerConfig::sampleRate;
    static constexpr std::int64_t melWindow = StoredDefaults::OfflineSortformerConfig::melWindow;
    static constexpr std::int64_t melStride = StoredDefaults::OfflineSortformerConfig::melStride;

    ModelNames::Sortformer::ModelPrecision precision;
    // The diarizer clamps this to at most windowOutputFrames - 1. A value below 1 turns off
    // speaker alignment between windows, and a negative value also makes the windows abut.
    std::int64_t overlapOutputFrames;
};

}  // namespace tessaro
