/*
 * Fixed audio and model dimensions shared by the speech recognizer, with small helpers defined
 * alongside. Several values are linked but written as separate literals: a 160 hop × 8 subsampling
 * gives 1280 samples per encoder frame, 1280 / 16000 gives 0.08 seconds, and 15 s × 16000 gives
 * 240000 samples. Changing one of these means updating its partners by hand.
 */
#pragma once

#include <array>
#include <cstdint>
#include <unordered_map>
#include <set>
#include <string>
#include <string_view>

namespace tessaro::ASRConstants {

inline constexpr std::int64_t sampleRate = 16000;
inline constexpr double maxDurationSeconds = 15.0;
inline constexpr std::int64_t maxModelSamples = 240000;
inline constexpr double minimumAudioDurationSeconds = 0.3;
inline constexpr std::int64_t melHopSize = 160;
inline constexpr std::int64_t encoderSubsampling = 8;
inline constexpr std::int64_t encoderHiddenSize = 1024;
inline constexpr std::int64_t decoderHiddenSize = 640;
inline constexpr std::int64_t samplesPerEncoderFrame = 1280;
inline constexpr double secondsPerEncoderFrame = 0.08;
inline constexpr double highWERThreshold = 0.15;
inline constexpr std::array<std::int64_t, 3> punctuationTokens{7883, 7956, 8020};
inline constexpr std::string_view sentencePieceWordBoundary = "\u2581";
inline constexpr std::int64_t standardOverlapFrames = 25;
inline constexpr std::int64_t duplicateFrameTolerance = 25;
inline constexpr float minConfidence = 0.1f;
inline constexpr float maxConfidence = 1.0f;

// ".", "?", "!" and their ideographic / full-width forms.
const std::set<std::string, std::less<>>& sentenceFinalPunctuation();

std::int64_t calculateEncoderFrames(std::int64_t samples);
// Takes the rate as a parameter rather than using sampleRate.
std::int64_t minimumRequiredSamples(std::int64_t sampleRate);
std::set<std::int64_t> punctuationTokenIds(const std::unordered_map<std::int64_t, std::string>& vocabulary);

}  // namespace tessaro::ASRConstants
