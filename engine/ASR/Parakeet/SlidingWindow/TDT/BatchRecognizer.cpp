/*
 * Runs inference on one window and, for v3-family models, retries an empty decode of long, audible
 * audio under alternative length policies. A decoder-state snapshot taken before the first run
 * seeds a fresh copy for each retry. The first retry that looks credible replaces both the result
 * and the caller's decoder state; otherwise the first result stands.
 */
#include "engine/ASR/Parakeet/SlidingWindow/TDT/BatchRecognizer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tessaro {

namespace {

// At the 16000-per-second rate used in recoveryMessage, this is two seconds of audio.
constexpr std::int64_t minimumRecoverySamples = 32000;
constexpr float minimumRecoveryRms = 0.003f;
constexpr float minimumCredibleConfidence = 0.7f;

// For example, 56000 samples prints as "3.5" seconds.
std::string recoveryMessage(std::int64_t sampleCount, InferenceLengthPolicy policy, std::size_t tokenCount) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", static_cast<double>(sampleCount) / 16000.0);
    return std::string("Empty decode of ") + seconds + " s of speech recovered with the " + policy.description() +
           " length policy (#909): " + std::to_string(tokenCount) + " tokens";
}

}  // namespace

// Tried in this order and the first credible one wins, so single policies are preferred over
// combined ones.
const std::array<InferenceLengthPolicy, 5>& BatchRecognizer::emptyDecodeRecoveryPolicies() {
    static constexpr std::array<InferenceLengthPolicy, 5> policies{
        InferenceLengthPolicy::encoderFull,
        InferenceLengthPolicy::preprocessorFull,
        InferenceLengthPolicy::trimmedTail,
        InferenceLengthPolicy::encoderFull | InferenceLengthPolicy::trimmedTail,
        InferenceLengthPolicy::preprocessorFull | InferenceLengthPolicy::trimmedTail,
    };
    return policies;
}

bool BatchRecognizer::shouldRecoverEmptyDecode(std::span<const float> samples, std::int64_t actualLength) {
    // Padding beyond actualLength is left out; 40000 samples with actualLength 20000 counts only
    // 20000, which is below the minimum, so this returns false.
    const std::int64_t count = std::min(static_cast<std::int64_t>(samples.size()), actualLength);
    if (count < minimumRecoverySamples) return false;
    double sum = 0;
    for (std::int64_t index = 0; index < count; ++index) {
        const float square = samples[index] * samples[index];
        sum += square;
    }
    const double rms = std::sqrt(sum / static_cast<double>(count));
    // NaN or infinite samples make the RMS non-finite, which never triggers recovery.
    return std::isfinite(rms) && rms >= static_cast<double>(minimumRecoveryRms);
}

bool BatchRecognizer::recoveryIsCredible(const TdtHypothesis& hypothesis) {
    // A hypothesis with one token or none, or one without confidences, is never accepted.
    if (hypothesis.ySequence.size() <= 1 || hypothesis.tokenConfidences.empty()) return false;
    float sum = 0;
    for (float confidence : hypothesis.tokenConfidences) sum += confidence;
    return sum / static_cast<float>(hypothesis.tokenConfidences.size()) >= minimumCredibleConfidence;
}

BatchRecognizer::InferenceResult BatchRecognizer::executeMLInferenceWithTimings(const WindowInference& window,
                                                                                TdtDecoderState& decoderState,
                                                                                std::stop_token stop) {
    const std::int64_t length = window.originalLength.value_or(static_cast<std::int64_t>(window.samples.size()));
    const std::optional<AsrModelVersion> version = modelVersion();
    std::optional<TdtDecoderState> snapshot;
    // The snapshot must be taken before the first run, because runInference advances decoderState;
    // without a snapshot, no retry happens.
    if (version && isV3Family(*version) && shouldRecoverEmptyDecode(window.samples, length)) {
        snapshot = TdtDecoderState::from(decoderState);
    }
    InferenceResult first = runInference(window, InferenceLengthPolicy(), decoderState, stop);
    // Suppressed tokens mean the decoder did emit something, so the decode is not treated as
    // empty.
    if (!snapshot || !first.hypothesis.ySequence.empty() || !first.hypothesis.suppressedTokens.empty()) return first;
    for (InferenceLengthPolicy policy : emptyDecodeRecoveryPolicies()) {
        TdtDecoderState retryState = TdtDecoderState::from(*snapshot);
        InferenceResult retry = runInference(window, policy, retryState, stop);
        if (recoveryIsCredible(retry.hypothesis)) {
            logger().info(recoveryMessage(length, policy, retry.hypothesis.ySequence.size()));
            decoderState = retryState;
            return retry;
        }
    }
    // If no retry is credible, decoderState keeps what the first run left in it.
    return first;
}

}  // namespace tessaro
