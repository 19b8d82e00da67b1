#pragma once

#include <span>

namespace tessaro::AudioPostProcessor {

// The optional clean-up of synthesised audio, in place: the rumble filter at
// 80 Hz always, the de-esser at 6 kHz only for a negative deEssAmount (its gain in
// decibels), and the high-frequency smoothing at 10 kHz only when asked.
void applyTtsPostProcessing(std::span<float> samples, float sampleRate, float deEssAmount, bool smoothing);

// First-order high-pass; fewer than two samples are left alone.
void removeRumble(std::span<float> samples, float sampleRate, float cutoffHz);
// High-shelf biquad with a negative gain; fewer than three samples are left alone.
void deEss(std::span<float> samples, float sampleRate, float cutoffHz, float reductionDb);
// First-order low-pass; fewer than two samples are left alone.
void smoothHighFrequencies(std::span<float> samples, float sampleRate, float cutoffHz);

}  // namespace tessaro::AudioPostProcessor
