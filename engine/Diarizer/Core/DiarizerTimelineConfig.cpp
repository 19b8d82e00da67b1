/*
 * Builds and validates the settings of a diarization timeline and converts between durations in
 * seconds and the frame counts the settings store. Every seconds-to-frames conversion, in
 * fromSeconds and in the four setters, goes through diarizerFrameCount, so all of them share one
 * rounding rule and one overflow check. The constructor, and through it fromSeconds, ends in
 * requireValidCounts; the setters change only pad and minimum-duration counts, which that check
 * does not cover.
 */
#include "engine/Diarizer/Core/DiarizerTimelineConfig.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace tessaro {
namespace {

// Used both when the frame duration is omitted and for the shared sortformer default, so the two
// always agree.
constexpr float defaultFrameDuration = 0.08F;

}  // namespace

std::int64_t diarizerFrameCount(float seconds, float frameDurationSeconds) {
    // Rounds half away from zero, so 0.4 s at 0.08 s per frame gives 5 frames and negative seconds
    // give negative counts; a zero frame duration yields an infinity or NaN, which the check below
    // rejects.
    const float frames = std::round(seconds / frameDurationSeconds);
    // 2^63 is exact in a float; anything at or beyond it has no 64-bit frame count.
    constexpr float limit = -static_cast<float>(std::numeric_limits<std::int64_t>::min());
    // The accepted range is [-2^63, 2^63), which is exactly what the cast below can hold; the
    // finiteness test is needed because every comparison with NaN is false and would let it
    // through.
    if (!std::isfinite(frames) || frames >= limit || frames < -limit) {
        throw std::invalid_argument(std::to_string(seconds) + " s at " + std::to_string(frameDurationSeconds) +
                                    " s per frame has no 64-bit frame count");
    }
    return static_cast<std::int64_t>(frames);
}

DiarizerTimelineConfig::DiarizerTimelineConfig(std::optional<int> numSpeakers,
                                               std::optional<float> frameDurationSeconds, float onsetThreshold,
                                               float offsetThreshold, std::int64_t onsetPadFrames,
                                               std::int64_t offsetPadFrames, std::int64_t minFramesOn,
                                               std::int64_t minFramesOff, DiarizerActivityType activityType,
                                               std::optional<std::int64_t> maxStoredFrames, bool storeSegments)
    : numSpeakers(numSpeakers.value_or(1)),
      frameDurationSeconds(frameDurationSeconds.value_or(defaultFrameDuration)),
      onsetThreshold(onsetThreshold),
      offsetThreshold(offsetThreshold),
      onsetPadFrames(onsetPadFrames),
      offsetPadFrames(offsetPadFrames),
      minFramesOn(minFramesOn),
      minFramesOff(minFramesOff),
      maxStoredFrames(maxStoredFrames),
      activityType(activityType),
      storeSegments(storeSegments) {
    // Only the speaker count and the stored-frame limit are checked; thresholds and pads are kept
    // as given, and a throw here means no object is built.
    requireValidCounts();
}

DiarizerTimelineConfig DiarizerTimelineConfig::fromSeconds(
    std::optional<int> numSpeakers, std::optional<float> frameDurationSeconds, float onsetThreshold,
    float offsetThreshold, float onsetPadSeconds, float offsetPadSeconds, float minDurationOn, float minDurationOff,
    DiarizerActivityType activityType, std::optional<std::int64_t> maxStoredFrames, bool storeSegments) {
    // The frame duration is resolved once, so the frame counts below and the stored duration use
    // the same value; any conversion that throws aborts before a config exists.
    const float frame = frameDurationSeconds.value_or(defaultFrameDuration);
    return DiarizerTimelineConfig(numSpeakers, frame, onsetThreshold, offsetThreshold,
                                  diarizerFrameCount(onsetPadSeconds, frame),
                                  diarizerFrameCount(offsetPadSeconds, frame), diarizerFrameCount(minDurationOn, frame),
                                  diarizerFrameCount(minDurationOff, frame), activityType, maxStoredFrames,
                                  storeSegments);
}

DiarizerTimelineConfig DiarizerTimelineConfig::defaultConfig(int numSpeakers, float frameDurationSeconds) {
    return DiarizerTimelineConfig(numSpeakers, frameDurationSeconds);
}

const DiarizerTimelineConfig& DiarizerTimelineConfig::sortformerDefault() {
    // Built on the first call and shared by every later caller; C++ runs this initialization once
    // even when callers race.
    static const DiarizerTimelineConfig config = defaultConfig(4, defaultFrameDuration);
    return config;
}

float DiarizerTimelineConfig::onsetPadSeconds() const {
    // The setters round, so the seconds read back may differ from those set: 0.1 s at 0.08 s per
    // frame stores 1 frame, which reads back as 0.08 s.
    return frameDurationSeconds * static_cast<float>(onsetPadFrames);
}

void DiarizerTimelineConfig::setOnsetPadSeconds(float seconds) {
    // The count is computed before it is assigned, so a throw leaves the old value in place.
    onsetPadFrames = diarizerFrameCount(seconds, frameDurationSeconds);
}

float DiarizerTimelineConfig::offsetPadSeconds() const {
    return frameDurationSeconds * static_cast<float>(offsetPadFrames);
}

void DiarizerTimelineConfig::setOffsetPadSeconds(float seconds) {
    offsetPadFrames = diarizerFrameCount(seconds, frameDurationSeconds);
}

float DiarizerTimelineConfig::minDurationOn() const { return frameDurationSeconds * static_cast<float>(minFramesOn); }

void DiarizerTimelineConfig::setMinDurationOn(float seconds) {
    minFramesOn = diarizerFrameCount(seconds, frameDurationSeconds);
}

float DiarizerTimelineConfig::minDurationOff() const {
    return frameDurationSeconds * static_cast<float>(minFramesOff);
}

void DiarizerTimelineConfig::setMinDurationOff(float seconds) {
    minFramesOff = diarizerFrameCount(seconds, frameDurationSeconds);
}

void DiarizerTimelineConfig::requireValidCounts() const {
    // Zero speakers and a limit of zero are accepted; only negative values throw.
    if (numSpeakers < 0) {
        throw std::invalid_argument("A diarizer timeline needs a speaker count of 0 or more, not " +
                                    std::to_string(numSpeakers));
    }
    if (maxStoredFrames && *maxStoredFrames < 0) {
        throw std::invalid_argument("A diarizer timeline needs a stored-frame limit of 0 or more, not " +
                                    std::to_string(*maxStoredFrames));
    }
}

}  // namespace tessaro
