/*
 * Cleans synthesised float audio in place with three simple filters. Each filter keeps its own
 * running state for one pass over the whole span and starts fresh on every call.
 * applyTtsPostProcessing runs them in a fixed order: high-pass, then the optional high-shelf cut,
 * then the optional low-pass.
 */
#include "engine/TTS/Shared/AudioPostProcessor.hpp"

#include <cmath>

namespace tessaro::AudioPostProcessor {
namespace {

// All three filters use this single-precision 2π, so results stay reproducible.
constexpr float twoPi = 6.283185f;

}  // namespace

void applyTtsPostProcessing(std::span<float> samples, float sampleRate, float deEssAmount, bool smoothing) {
    removeRumble(samples, sampleRate, 80.0f);
    if (deEssAmount < 0.0f) deEss(samples, sampleRate, 6000.0f, deEssAmount);
    if (smoothing) smoothHighFrequencies(samples, sampleRate, 10000.0f);
}

void removeRumble(std::span<float> samples, float sampleRate, float cutoffHz) {
    if (samples.size() < 2) return;
    const float rc = 1.0f / (twoPi * cutoffHz);
    const float dt = 1.0f / sampleRate;
    // Computes y[n] = alpha·(y[n-1] + x[n] - x[n-1]) with alpha = rc/(rc+dt); at 24 kHz and 80 Hz,
    // alpha is about 0.9795. The first sample is not rewritten.
    const float alpha = rc / (rc + dt);
    float previousInput = samples[0];
    float previousOutput = 0.0f;
    for (std::size_t index = 1; index < samples.size(); ++index) {
        const float input = samples[index];
        const float output = alpha * (previousOutput + input - previousInput);
        samples[index] = output;
        previousOutput = output;
        previousInput = input;
    }
}

void deEss(std::span<float> samples, float sampleRate, float cutoffHz, float reductionDb) {
    if (samples.size() < 3) return;
    // a is the shelf amplitude from a decibel gain: -6 dB gives 10^(-0.15), about 0.708. The
    // coefficients are divided by a0 and run in transposed direct form II through s1 and s2.
    const float a = std::pow(10.0f, reductionDb / 40.0f);
    const float omega = twoPi * cutoffHz / sampleRate;
    const float alpha = std::sin(omega) / 1.414f;
    const float c = std::cos(omega);
    const float g = 2.0f * std::sqrt(a) * alpha;
    const float a0 = (a + 1.0f) - (a - 1.0f) * c + g;
    const float b0 = a * ((a + 1.0f) + (a - 1.0f) * c + g) / a0;
    const float b1 = -2.0f * a * ((a - 1.0f) + (a + 1.0f) * c) / a0;
    const float b2 = a * ((a + 1.0f) + (a - 1.0f) * c - g) / a0;
    const float a1 = 2.0f * ((a - 1.0f) - (a + 1.0f) * c) / a0;
    const float a2 = ((a + 1.0f) - (a - 1.0f) * c - g) / a0;
    float s1 = 0.0f;
    float s2 = 0.0f;
    for (float& sample : samples) {
        const float x = sample;
        const float y = b0 * x + s1;
        s1 = s2 + b1 * x - a1 * y;
        s2 = b2 * x - a2 * y;
        sample = y;
    }
}

void smoothHighFrequencies(std::span<float> samples, float sampleRate, float cutoffHz) {
    if (samples.size() < 2) return;
    const float rc = 1.0f / (twoPi * cutoffHz);
    const float dt = 1.0f / sampleRate;
    // Computes y[n] = (1-alpha)·y[n-1] + alpha·x[n] with alpha = dt/(rc+dt); at 24 kHz and 10 kHz,
    // alpha is about 0.72.
    const float alpha = dt / (rc + dt);
    float previousOutput = samples[0];
    for (std::size_t index = 1; index < samples.size(); ++index) {
        const float output = (1.0f - alpha) * previousOutput + alpha * samples[index];
        samples[index] = output;
        previousOutput = output;
    }
}

}  // namespace tessaro::AudioPostProcessor
