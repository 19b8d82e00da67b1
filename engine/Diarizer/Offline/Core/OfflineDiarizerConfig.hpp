/*
 * Declares the settings of an offline diarization job as nested groups whose member defaults form
 * the preset. A Flat record lets a caller supply every setting at once, and fromFlat maps it into
 * the groups. The accessor pairs read and write single nested fields under flat names. Derived
 * sample counts, speaker-count copies and validation are implemented in the matching source. The
 * manager calls validate at the start of prepare, before any value is used.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tessaro {

// Whether the embedding stage may reuse a local speaker's previous embedding
// when its new frame mask is cosine-similar enough to the cached one.
struct EmbeddingSkipStrategy {
    // With none the threshold is unused; with maskSimilarity it is the cutoff.
    enum class Kind { none, maskSimilarity };

    Kind kind = Kind::none;
    float threshold = 0;  // maskSimilarity only

    static EmbeddingSkipStrategy none() { return {}; }
    // The threshold is stored as given; neither this factory nor validate checks its range.
    static EmbeddingSkipStrategy maskSimilarity(float threshold) { return {Kind::maskSimilarity, threshold}; }
    bool operator==(const EmbeddingSkipStrategy&) const = default;
};

// The settings of a whole-file diarization job; a default-constructed value
// is the `defaultConfig()` preset.
struct OfflineDiarizerConfig {
    using EmbeddingSkipStrategy = tessaro::EmbeddingSkipStrategy;

    // Window length and step are given in seconds and as a ratio; samplesPerWindow and
    // samplesPerStep turn them into sample counts.
    struct Segmentation {
        double windowDurationSeconds = 10.0;
        std::int64_t sampleRate = 16000;
        double minDurationOn = 0;
        double minDurationOff = 0;
        // The fraction of the window advanced per step. 0.2 of a 10 s window moves 2 s, so
        // consecutive windows overlap by 8 s.
        double stepRatio = 0.2;
        // validate requires the onset within [0, 1] and the offset within [0, onset].
        float speechOnsetThreshold = 0.5f;
        float speechOffsetThreshold = 0.5f;

        // Equal to the member defaults.
        static Segmentation community() { return {}; }
        bool operator==(const Segmentation&) const = default;
    };

    struct Embedding {
        // validate accepts 1 to 32 inclusive, so the default sits at the upper limit.
        std::int64_t batchSize = 32;
        bool excludeOverlap = true;
        double minSegmentDurationSeconds = 1.0;
        EmbeddingSkipStrategy skipStrategy;

        static Embedding community() { return {}; }
        bool operator==(const Embedding&) const = default;
    };

    struct Clustering {
        // validate requires this value within (0, 2].
        double threshold = 0.6;
        double warmStartFa = 0.07;
        double warmStartFb = 0.8;
        // When all three counts are empty, clustering resolves no speaker-count constraint.
        std::optional<std::int64_t> minSpeakers;
        std::optional<std::int64_t> maxSpeakers;
        std::optional<std::int64_t> numSpeakers;  // wins over the bounds
        // The manager uses this only when VBx did not adjust its clusters and there are at least
        // two centroids; otherwise each embedding takes its nearest centroid.
        bool constrainedAssignment = true;

        static Clustering community() { return {}; }
        bool operator==(const Clustering&) const = default;
    };

    struct VBx {
        // validate requires at least one iteration and a positive tolerance.
        std::int64_t maxIterations = 20;
        double convergenceTolerance = 0.0001;

        static VBx community() { return {}; }
        bool operator==(const VBx&) const = default;
    };

    struct PostProcessing {
        // validate requires this to be non-negative.
        double minGapDurationSeconds = 0.1;
        bool exclusiveSegments = true;

        static PostProcessing community() { return {}; }
        bool operator==(const PostProcessing&) const = default;
    };

    struct ZeroVoteReembed {
        // When enabled and centroids exist, the manager hands reconstruction a callback that
        // re-embeds the audio between two times, returning no embedding on any failure.
        bool enabled = false;
        double minDurationSeconds = 0.4;

        static ZeroVoteReembed disabled() { return {}; }
        bool operator==(const ZeroVoteReembed&) const = default;
    };

    struct Export {
        // When set, cluster writes every embedding with its assignment to this path as JSON.
        std::optional<std::string> embeddingsPath;

        static Export none() { return {}; }
        bool operator==(const Export&) const = default;
    };

    // The single settings of the flat initialiser; every one must be given.
    struct Flat {
        double clusteringThreshold;
        // Fa and Fb become clustering.warmStartFa and warmStartFb, and both must be positive.
        double Fa;
        double Fb;
        // Given in seconds and stored as segmentation.windowDurationSeconds.
        double windowDuration;
        std::int64_t sampleRate;
        double segmentationStepRatio;
        std::int64_t embeddingBatchSize;
        bool embeddingExcludeOverlap;
        EmbeddingSkipStrategy embeddingSkipStrategy;
        double minSegmentDuration;
        double minGapDuration;
        bool exclusiveSegments;
        float speechOnsetThreshold;
        float speechOffsetThreshold;
        double segmentationMinDurationOn;
        double segmentationMinDurationOff;
        std::int64_t maxVBxIterations;
        double convergenceTolerance;
        // Copied into exportSettings.embeddingsPath.
        std::optional<std::string> embeddingExportPath;
    };

    Segmentation segmentation;
    Embedding embedding;
    Clustering clustering;
    VBx vbx;
    PostProcessing postProcessing;
    ZeroVoteReembed zeroVoteReembed;
    Export exportSettings;  // `export` is a keyword
    // When true, cluster fills result.chunkEmbeddings with one record per embedding, labelled S
    // followed by the one-based cluster number.
    bool exposeChunkEmbeddings = false;

    // Equal to a default-constructed value.
    static OfflineDiarizerConfig defaultConfig() { return {}; }
    // Speaker counts absent, constrained assignment on, re-embedding disabled,
    // chunk embeddings not exposed.
    static OfflineDiarizerConfig fromFlat(const Flat& flat);

    // Defaulted equality compares every group, including the optional export path and the skip
    // threshold.
    bool operator==(const OfflineDiarizerConfig&) const = default;

    // Flat views of single nested fields.
    double clusteringThreshold() const { return clustering.threshold; }
    // The setters store values as given; nothing is checked until validate() runs.
    void setClusteringThreshold(double value) { clustering.threshold = value; }
    double Fa() const { return clustering.warmStartFa; }
    void setFa(double value) { clustering.warmStartFa = value; }
    double Fb() const { return clustering.warmStartFb; }
    void setFb(double value) { clustering.warmStartFb = value; }
    double windowDuration() const { return segmentation.windowDurationSeconds; }
    void setWindowDuration(double value) { segmentation.windowDurationSeconds = value; }
    std::int64_t sampleRate() const { return segmentation.sampleRate; }
    void setSampleRate(std::int64_t value) { segmentation.sampleRate = value; }
    double segmentationStepRatio() const { return segmentation.stepRatio; }
    void setSegmentationStepRatio(double value) { segmentation.stepRatio = value; }
    std::int64_t embeddingBatchSize() const { return embedding.batchSize; }
    void setEmbeddingBatchSize(std::int64_t value) { embedding.batchSize = value; }
    bool embeddingExcludeOverlap() const { return embedding.excludeOverlap; }
    void setEmbeddingExcludeOverlap(bool value) { embedding.excludeOverlap = value; }
    EmbeddingSkipStrategy embeddingSkipStrategy() const { return embedding.skipStrategy; }
    void setEmbeddingSkipStrategy(EmbeddingSkipStrategy value) { embedding.skipStrategy = value; }
    double minSegmentDuration() const { return embedding.minSegmentDurationSeconds; }
    void setMinSegmentDuration(double value) { embedding.minSegmentDurationSeconds = value; }
    double minGapDuration() const { return postProcessing.minGapDurationSeconds; }
    void setMinGapDuration(double value) { postProcessing.minGapDurationSeconds = value; }
    bool exclusiveSegments() const { return postProcessing.exclusiveSegments; }
    void setExclusiveSegments(bool value) { postProcessing.exclusiveSegments = value; }
    float speechOnsetThreshold() const { return segmentation.speechOnsetThreshold; }
    void setSpeechOnsetThreshold(float value) { segmentation.speechOnsetThreshold = value; }
    float speechOffsetThreshold() const { return segmentation.speechOffsetThreshold; }
    void setSpeechOffsetThreshold(float value) { segmentation.speechOffsetThreshold = value; }
    double segmentationMinDurationOn() const { return segmentation.minDurationOn; }
    void setSegmentationMinDurationOn(double value) { segmentation.minDurationOn = value; }
    double segmentationMinDurationOff() const { return segmentation.minDurationOff; }
    void setSegmentationMinDurationOff(double value) { segmentation.minDurationOff = value; }
    std::int64_t maxVBxIterations() const { return vbx.maxIterations; }
    void setMaxVBxIterations(std::int64_t value) { vbx.maxIterations = value; }
    double convergenceTolerance() const { return vbx.convergenceTolerance; }
    void setConvergenceTolerance(double value) { vbx.convergenceTolerance = value; }
    const std::optional<std::string>& embeddingExportPath() const { return exportSettings.embeddingsPath; }
    void setEmbeddingExportPath(std::optional<std::string> value) { exportSettings.embeddingsPath = std::move(value); }

    // windowDurationSeconds × sampleRate, truncated (saturated outside the
    // 64-bit range, 0 for NaN).
    std::int64_t samplesPerWindow() const;
    // stepRatio × samplesPerWindow, truncated, never below 1.
    std::int64_t samplesPerStep() const;

    // A copy with the bounds set and the exact count cleared; nothing clamped.
    OfflineDiarizerConfig withSpeakers(std::optional<std::int64_t> min, std::optional<std::int64_t> max) const;
    // A copy with the exact count set and both bounds cleared.
    OfflineDiarizerConfig withSpeakers(std::int64_t exactly) const;

    // Throws OfflineDiarizationError for the first rule broken.
    void validate() const;
};

}  // namespace tessaro
