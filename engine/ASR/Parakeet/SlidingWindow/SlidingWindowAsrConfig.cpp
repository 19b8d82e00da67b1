/*
 * Builds sliding-window ASR configurations from presets and turns their fields given in seconds
 * into 16 kHz sample counts. Non-finite, negative, too small or overflowing values throw
 * invalidConfiguration, and the message names the field. windowSamples adds left context, chunk
 * and right context with overflow checks, and validate limits that sum to the model's maximum
 * input. The applying overloads return changed copies and leave the original as it was.
 */
#include "engine/ASR/Parakeet/SlidingWindow/SlidingWindowAsrConfig.hpp"

#include "engine/ASR/Parakeet/SlidingWindow/SlidingWindowAsrError.hpp"
#include "engine/Shared/AudioConverter.hpp"

#include <cmath>
#include <string>

namespace tessaro {

namespace {

constexpr double sampleRate = 16000.0;
// 15 s at 16000 samples per second.
constexpr std::int64_t maximumWindowSamples = 240000;

// Seconds as a truncated sample count; the field is named when it has none.
std::int64_t samples(double seconds, const char* field) {
    if (!std::isfinite(seconds)) {
        throw SlidingWindowAsrError::invalidConfiguration(std::string(field) + " must be finite: " + logNumber(seconds));
    }
    // Truncates toward zero: 0.00009 s gives 1.44, so 1 sample, and -0.5 s gives -8000; negatives
    // pass here and are rejected by the callers.
    const double count = std::trunc(seconds * sampleRate);
    // 2^63 is the first double beyond the 64-bit range.
    if (count >= 9223372036854775808.0 || count < -9223372036854775808.0) {
        throw SlidingWindowAsrError::invalidConfiguration(std::string(field) + " is beyond 64-bit sample counts: " +
                                                          logNumber(seconds));
    }
    return static_cast<std::int64_t>(count);
}

std::int64_t context(double seconds, const char* field) {
    // NaN passes this test because every comparison with NaN is false; samples then rejects it as
    // not finite.
    if (seconds < 0) {
        throw SlidingWindowAsrError::invalidConfiguration(std::string(field) + " must not be negative: " +
                                                          logNumber(seconds));
    }
    return samples(seconds, field);
}

}  // namespace

SlidingWindowAsrConfig SlidingWindowAsrConfig::defaultPreset() { return {}; }

SlidingWindowAsrConfig SlidingWindowAsrConfig::streaming() {
    SlidingWindowAsrConfig config;
    // Changes only the hypothesis chunk and the threshold and keeps the other defaults.
    config.hypothesisChunkSeconds = 1.0;
    config.confirmationThreshold = 0.8;
    return config;
}

SlidingWindowAsrConfig SlidingWindowAsrConfig::custom(double chunkDuration, double confirmationThreshold) {
    SlidingWindowAsrConfig config;
    config.chunkSeconds = chunkDuration;
    // 1.5 s gives min(0.75, 1.0) = 0.75 and 4 s gives 1.0. Nothing is checked here; bad values
    // surface only when chunkSamples or validate runs.
    config.hypothesisChunkSeconds = std::min(chunkDuration * 0.5, 1.0);
    config.confirmationThreshold = confirmationThreshold;
    return config;
}

SlidingWindowAsrConfig SlidingWindowAsrConfig::applying(const TdtConfig& config) const {
    SlidingWindowAsrConfig copy = *this;
    copy.tdtConfig = config;
    return copy;
}

SlidingWindowAsrConfig SlidingWindowAsrConfig::applying(std::optional<Language> hint) const {
    SlidingWindowAsrConfig copy = *this;
    copy.language = hint;
    return copy;
}

std::int64_t SlidingWindowAsrConfig::chunkSamples() const {
    const std::int64_t chunk = samples(chunkSeconds, "chunkSeconds");
    // 0.00005 s gives 0.8, which truncates to 0 and throws.
    if (chunk < 1) {
        throw SlidingWindowAsrError::invalidConfiguration("chunkSeconds must be at least one sample: " +
                                                          logNumber(chunkSeconds));
    }
    return chunk;
}

std::int64_t SlidingWindowAsrConfig::leftContextSamples() const {
    return context(leftContextSeconds, "leftContextSeconds");
}

std::int64_t SlidingWindowAsrConfig::rightContextSamples() const {
    return context(rightContextSeconds, "rightContextSeconds");
}

std::int64_t SlidingWindowAsrConfig::windowSamples() const {
    std::int64_t sum = 0;
    // Each field is validated by its own getter before the addition. Which bad field is reported
    // first is unspecified, because C++ leaves the order of argument evaluation open.
    if (__builtin_add_overflow(leftContextSamples(), chunkSamples(), &sum) ||
        __builtin_add_overflow(sum, rightContextSamples(), &sum)) {
        throw SlidingWindowAsrError::invalidConfiguration(
            "leftContextSeconds + chunkSeconds + rightContextSeconds is beyond 64-bit sample counts");
    }
    return sum;
}

ASRConfig SlidingWindowAsrConfig::asrConfig() const {
    // The 16000 matches the sample rate used here, and tdtConfig falls back to
    // TdtConfig::defaultConfig when unset; the other arguments are fixed.
    return ASRConfig(16000, tdtConfig.value_or(TdtConfig::defaultConfig()), 1024, 4, true, 480000, std::nullopt, false,
                     true, 1.5, true);
}

void SlidingWindowAsrConfig::validate() const {
    // Field errors throw inside windowSamples before this cap applies: 2 + 10 + 2 s = 224000
    // samples passes, while 5 + 10 + 2 s = 272000 throws.
    const std::int64_t window = windowSamples();
    if (window > maximumWindowSamples) {
        throw SlidingWindowAsrError::invalidConfiguration(
            "leftContextSeconds + chunkSeconds + rightContextSeconds = " +
            logNumber(leftContextSeconds + chunkSeconds + rightContextSeconds) + "s (" + std::to_string(window) +
            " samples) exceeds the model's maximum input of " + logNumber(15.0) + "s (" +
            std::to_string(maximumWindowSamples) + " samples at 16 kHz)");
    }
}

}  // namespace tessaro
