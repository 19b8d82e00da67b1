#pragma once

#include <cstdint>
#include <optional>

#include "engine/ModelNames.hpp"

namespace tessaro {

// Settings of the streaming Sortformer diarizer. Lengths count model frames
// (80 ms) unless a name says mel frames (10 ms).
struct SortformerConfig {
    // Applies the model's limits: a chunk of at least one frame, room for the
    // silence frames of four speakers, and an update period the FIFO can feed.
    SortformerConfig(std::optional<ModelNames::Sortformer::Variant> modelVariant,
                     ModelNames::Sortformer::ModelPrecision precision, int chunkLen, int chunkLeftContext,
                     int chunkRightContext, int fifoLen, int spkcacheLen, int spkcacheUpdatePeriod,
                     float silenceThreshold, int spkcacheSilFramesPerSpk, float predScoreThreshold,
                     float scoresBoostLatest, float strongBoostRate, float weakBoostRate, float minPosScoresRate,
                     bool debugMode);

    static const SortformerConfig& defaultPreset();
    static const SortformerConfig& fastV2();
    static const SortformerConfig& fastV2_1();
    static const SortformerConfig& balancedV2();
    static const SortformerConfig& balancedV2_1();
    static const SortformerConfig& highContextV2();
    static const SortformerConfig& highContextV2_1();
    static const SortformerConfig& efficientV2_1();

    float frameDurationSeconds() const;
    // Mel frames of a full chunk with both contexts.
    std::int64_t chunkMelFrames() const;
    // Mel frames of a chunk's core.
    std::int64_t coreFrames() const;
    // Same compiled-model shapes: chunk mel frames, FIFO and speaker cache.
    bool isCompatible(const SortformerConfig& other) const;

    bool operator==(const SortformerConfig&) const = default;

    // Fixed by the model family.
    static constexpr int numSpeakers = 4;
    static constexpr int preEncoderDims = 512;
    static constexpr int subsamplingFactor = 8;
    static constexpr int sampleRate = 16000;
    static constexpr int melWindow = 400;
    static constexpr int melStride = 160;
    static constexpr int melFeatures = 128;
    static constexpr int maxIndex = 99999;

    std::optional<ModelNames::Sortformer::Variant> modelVariant;
    ModelNames::Sortformer::ModelPrecision precision = ModelNames::Sortformer::ModelPrecision::fp16;
    int chunkLen = 6;
    int chunkLeftContext = 1;
    int chunkRightContext = 7;
    int fifoLen = 40;
    int spkcacheLen = 188;
    int spkcacheUpdatePeriod = 31;
    int spkcacheSilFramesPerSpk = 3;
    bool debugMode = false;
    float silenceThreshold = 0.2F;
    float predScoreThreshold = 0.25F;
    float scoresBoostLatest = 0.05F;
    float strongBoostRate = 0.75F;
    float weakBoostRate = 1.5F;
    float minPosScoresRate = 0.5F;

private:
    SortformerConfig() = default;
    static SortformerConfig preset(ModelNames::Sortformer::Variant variant, int chunkLen, int chunkRightContext,
                                   int fifoLen, int spkcacheUpdatePeriod);
};

}  // namespace tessaro
