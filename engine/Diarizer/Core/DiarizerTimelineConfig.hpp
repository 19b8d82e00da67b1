#pragma once

#include <cstdint>
#include <optional>

#include "engine/Diarizer/Core/DiarizerActivityType.hpp"

namespace tessaro {

// Settings of one diarization timeline. Durations are counted in frames; the
// seconds views convert through `frameDurationSeconds`.
struct DiarizerTimelineConfig {
    // A missing speaker count is 1 and a missing frame duration 0.08 s. Throws
    // std::invalid_argument for a negative speaker count or frame limit.
    explicit DiarizerTimelineConfig(std::optional<int> numSpeakers = std::nullopt,
                                    std::optional<float> frameDurationSeconds = std::nullopt,
                                    float onsetThreshold = 0.5F, float offsetThreshold = 0.5F,
                                    std::int64_t onsetPadFrames = 0, std::int64_t offsetPadFrames = 0,
                                    std::int64_t minFramesOn = 0, std::int64_t minFramesOff = 0,
                                    DiarizerActivityType activityType = DiarizerActivityType::sigmoids,
                                    std::optional<std::int64_t> maxStoredFrames = std::nullopt,
                                    bool storeSegments = true);

    // The pads and minimum durations in seconds, converted as the setters do.
    static DiarizerTimelineConfig fromSeconds(std::optional<int> numSpeakers,
                                              std::optional<float> frameDurationSeconds, float onsetThreshold,
                                              float offsetThreshold, float onsetPadSeconds, float offsetPadSeconds,
                                              float minDurationOn, float minDurationOff,
                                              DiarizerActivityType activityType = DiarizerActivityType::sigmoids,
                                              std::optional<std::int64_t> maxStoredFrames = std::nullopt,
                                              bool storeSegments = true);
    // Thresholds 0.5, no pads or minimum durations, every frame kept, sigmoid
    // activity, segments stored.
    static DiarizerTimelineConfig defaultConfig(int numSpeakers, float frameDurationSeconds);
    // defaultConfig with 4 speakers of 0.08 s frames.
    static const DiarizerTimelineConfig& sortformerDefault();

    // Setters store seconds / frameDurationSeconds rounded half away from zero;
    // a non-finite result or one outside 64 bits throws std::invalid_argument
    // and changes nothing.
    float onsetPadSeconds() const;
    void setOnsetPadSeconds(float seconds);
    float offsetPadSeconds() const;
    void setOffsetPadSeconds(float seconds);
    float minDurationOn() const;
    void setMinDurationOn(float seconds);
    float minDurationOff() const;
    void setMinDurationOff(float seconds);

    // Throws std::invalid_argument for a negative speaker count or frame limit.
    void requireValidCounts() const;

    bool operator==(const DiarizerTimelineConfig&) const = default;

    int numSpeakers;
    float frameDurationSeconds;
    float onsetThreshold;
    float offsetThreshold;
    std::int64_t onsetPadFrames;
    std::int64_t offsetPadFrames;
    std::int64_t minFramesOn;
    std::int64_t minFramesOff;
    std::optional<std::int64_t> maxStoredFrames;  // absent keeps every frame, 0 keeps none
    DiarizerActivityType activityType;
    bool storeSegments;  // false: segments are only handed back in updates
};

// seconds / frameDurationSeconds rounded half away from zero; throws
// std::invalid_argument when that is not finite or leaves 64 bits.
std::int64_t diarizerFrameCount(float seconds, float frameDurationSeconds);

}  // namespace tessaro
