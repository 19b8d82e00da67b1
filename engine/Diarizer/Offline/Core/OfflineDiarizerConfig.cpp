/*
 * Builds, derives and checks OfflineDiarizerConfig values. fromFlat maps the flat settings onto
 * the nested groups. samplesPerWindow and samplesPerStep turn seconds and ratios into sample
 * counts through a saturating truncation, so out-of-range or NaN products stay defined. The
 * withSpeakers overloads return copies holding exactly one of the two speaker-count forms, and
 * validate throws on the first rule that is broken.
 */
#include "engine/Diarizer/Offline/Core/OfflineDiarizerConfig.hpp"

#include "engine/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "engine/Diarizer/Offline/Utils/DecimalText.hpp"

#include <cmath>
#include <limits>

namespace tessaro {

namespace {

// Converts toward zero like a cast, but is defined for every double. NaN gives 0, and values at or
// beyond ±2^63 saturate, including infinities. For example, 1e19 gives INT64_MAX and 3.9 gives 3.
std::int64_t truncated(double value) {
    if (std::isnan(value)) return 0;
    constexpr double limit = 9223372036854775808.0;  // 2^63
    if (value >= limit) return std::numeric_limits<std::int64_t>::max();
    if (value < -limit) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

// Every rule reports as invalidConfiguration except the batch-size checks, which throw their own
// case directly.
void require(bool holds, const std::string& text) {
    if (!holds) throw OfflineDiarizationError::invalidConfiguration(text);
}

}  // namespace

OfflineDiarizerConfig OfflineDiarizerConfig::fromFlat(const Flat& flat) {
    OfflineDiarizerConfig config;
    // The initialiser order must follow Segmentation's member order: window, sample rate, min on,
    // min off, step ratio, onset, offset. Swapping two doubles here would compile silently.
    config.segmentation = {flat.windowDuration,        flat.sampleRate,
                           flat.segmentationMinDurationOn, flat.segmentationMinDurationOff,
                           flat.segmentationStepRatio, flat.speechOnsetThreshold,
                           flat.speechOffsetThreshold};
    // The order follows Embedding's members: batch size, exclude overlap, min segment duration,
    // skip strategy.
    config.embedding = {flat.embeddingBatchSize, flat.embeddingExcludeOverlap, flat.minSegmentDuration,
                        flat.embeddingSkipStrategy};
    config.clustering.threshold = flat.clusteringThreshold;
    config.clustering.warmStartFa = flat.Fa;
    config.clustering.warmStartFb = flat.Fb;
    config.vbx = {flat.maxVBxIterations, flat.convergenceTolerance};
    config.postProcessing = {flat.minGapDuration, flat.exclusiveSegments};
    config.exportSettings.embeddingsPath = flat.embeddingExportPath;
    return config;
}

std::int64_t OfflineDiarizerConfig::samplesPerWindow() const {
    // Example: 10.0 s at 16000 Hz gives 160000. A fractional product such as 0.5 s at 44101 Hz
    // (22050.5) truncates to 22050.
    return truncated(segmentation.windowDurationSeconds * static_cast<double>(segmentation.sampleRate));
}

std::int64_t OfflineDiarizerConfig::samplesPerStep() const {
    // With the defaults, 0.2 × 160000 gives 32000. The floor of 1 keeps the step from being zero
    // for a tiny window: 0.2 × 3 samples truncates to 0 and becomes 1.
    return std::max<std::int64_t>(1, truncated(segmentation.stepRatio * static_cast<double>(samplesPerWindow())));
}

OfflineDiarizerConfig OfflineDiarizerConfig::withSpeakers(std::optional<std::int64_t> min,
                                                          std::optional<std::int64_t> max) const {
    OfflineDiarizerConfig copy = *this;
    copy.clustering.minSpeakers = min;
    copy.clustering.maxSpeakers = max;
    copy.clustering.numSpeakers.reset();
    return copy;
}

OfflineDiarizerConfig OfflineDiarizerConfig::withSpeakers(std::int64_t exactly) const {
    OfflineDiarizerConfig copy = *this;
    copy.clustering.numSpeakers = exactly;
    copy.clustering.minSpeakers.reset();
    copy.clustering.maxSpeakers.reset();
    return copy;
}

// Comparisons are written so that NaN fails each of them.
void OfflineDiarizerConfig::validate() const {
    const auto& s = segmentation;
    const auto& c = clustering;
    require(c.threshold > 0 && c.threshold <= 2, "clustering.threshold must be within (0, 2], got " + decimalText(c.threshold));
    require(c.warmStartFa > 0 && c.warmStartFb > 0, "clustering warm-start Fa/Fb must be positive (Fa=" +
                                                        decimalText(c.warmStartFa) + ", Fb=" + decimalText(c.warmStartFb) + ")");
    require(s.windowDurationSeconds > 0,
            "segmentation.windowDurationSeconds must be positive, got " + decimalText(s.windowDurationSeconds));
    require(s.sampleRate >= 1, "sampleRate must be positive");
    require(s.stepRatio > 0 && s.stepRatio <= 1, "segmentation.stepRatio must be within (0, 1], got " + decimalText(s.stepRatio));
    // The batch-size rules use their own error case and run after the clustering and segmentation
    // rules, so any earlier broken rule is reported first.
    if (embedding.batchSize < 1) throw OfflineDiarizationError::invalidBatchSize("embeddingBatchSize must be > 0");
    if (embedding.batchSize > 32) {
        throw OfflineDiarizationError::invalidBatchSize("embeddingBatchSize must be <= 32 to fit PLDA batch limits");
    }
    // maxIterations is an integer, so to_string prints it exactly rather than through decimalText.
    require(vbx.maxIterations >= 1, "maxVBxIterations must be > 0, got " + std::to_string(vbx.maxIterations));
    require(vbx.convergenceTolerance > 0, "convergenceTolerance must be positive");
    require(embedding.minSegmentDurationSeconds >= 0, "embedding.minSegmentDuration must be >= 0");
    require(postProcessing.minGapDurationSeconds >= 0, "minGapDuration must be >= 0");
    require(zeroVoteReembed.minDurationSeconds >= 0,
            "zeroVoteReembed.minDurationSeconds must be >= 0, got " + decimalText(zeroVoteReembed.minDurationSeconds));
    require(s.minDurationOn >= 0, "segmentation.minDurationOn must be >= 0");
    require(s.minDurationOff >= 0, "segmentation.minDurationOff must be >= 0");
    require(s.speechOnsetThreshold >= 0 && s.speechOnsetThreshold <= 1,
            "speechOnsetThreshold must be within [0, 1], got " + decimalText(s.speechOnsetThreshold));
    // The offset may equal the onset but not exceed it. The defaults of 0.5/0.5 pass, while an
    // offset of 0.6 with an onset of 0.5 fails.
    require(s.speechOffsetThreshold >= 0 && s.speechOffsetThreshold <= s.speechOnsetThreshold,
            "speechOffsetThreshold must be within [0, speechOnsetThreshold], got " + decimalText(s.speechOffsetThreshold));
    // The window's samples are counted and indexed in 32 bits downstream.
    const double windowSamples = s.windowDurationSeconds * static_cast<double>(s.sampleRate);
    // Example: 10 s at 16000 Hz is 160000 samples, far below the limit, while 3600 s at 1,000,000
    // Hz (3.6e9) is rejected.
    require(windowSamples < 2147483648.0,
            "segmentation.windowDurationSeconds × sampleRate must be below 2^31 samples, got " + decimalText(windowSamples));
}

}  // namespace tessaro
