#pragma once

#include "engine/Diarizer/AudioValidationResult.hpp"
#include "engine/Diarizer/ChunkEmbedding.hpp"
#include "engine/Diarizer/Clustering/Speaker.hpp"
#include "engine/Diarizer/Clustering/SpeakerManager.hpp"
#include "engine/Diarizer/DiarizationResult.hpp"
#include "engine/Diarizer/DiarizerConfig.hpp"
#include "engine/Diarizer/DiarizerModels.hpp"
#include "engine/Diarizer/Extraction/EmbeddingExtractor.hpp"
#include "engine/Diarizer/Segmentation/AudioValidation.hpp"
#include "engine/Diarizer/Segmentation/SegmentationProcessor.hpp"
#include "engine/Shared/ANEMemoryOptimizer.hpp"
#include "engine/Shared/AppLogger.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace tessaro {

// Who spoke when in 16 kHz mono audio: cuts it into chunks, finds up to three
// local speakers per chunk with the segmentation model, embeds each one over
// the frames where it talks alone, and matches the embeddings against a
// speaker database that keeps identities from call to call. No lock: one
// thread at a time.
class DiarizerManager {
public:
    static constexpr std::int64_t modelSampleRate = 16000;
    static constexpr std::int64_t modelWindowSamples = 160000;
    static constexpr double frameStepSeconds = 0.016875;
    static constexpr double frameDurationSeconds = 0.0619375;

    using ProgressCallback = std::function<void(double)>;

    explicit DiarizerManager(DiarizerConfig config = DiarizerConfig::defaultConfig());

    bool isAvailable() const { return models_.has_value(); }
    std::shared_ptr<const platform::ml::MLModel> segmentationModel() const;
    const DiarizerConfig& config() const { return config_; }
    const SegmentationProcessor& segmentationProcessor() const { return segmentationProcessor_; }

    // Present after initialize; a caller may replace or remove it.
    std::shared_ptr<EmbeddingExtractor> embeddingExtractor;
    // The speaker database shared by every call on this manager.
    SpeakerManager speakerManager;

    // Replaces models and extractor; the speaker database stays.
    void initialize(DiarizerModels models);
    // Drops the models; the diarization operations then fail until initialize.
    void cleanup();
    // Known speakers join the database; permanent ones are kept.
    void initializeKnownSpeakers(const std::vector<Speaker>& speakers);

    AudioValidationResult validateAudio(std::span<const float> samples) const;
    bool validateEmbedding(std::span<const float> embedding) const;

    // One embedding of a short clip; the speaker database is not touched.
    std::vector<float> extractSpeakerEmbedding(std::span<const float> samples);

    // `atTime` is the time of the first sample within the whole recording.
    // A configuration the chunk loop cannot run (a sample rate other than
    // 16000, chunks above 10 s or not above 0, an overlap not shorter than the
    // chunk, non-finite or overflowing durations) is DiarizerError
    // processingFailed before any chunk or progress report.
    DiarizationResult performCompleteDiarization(std::span<const float> samples,
                                                 std::int64_t sampleRate = modelSampleRate, double atTime = 0,
                                                 const ProgressCallback& progressHandler = nullptr);

private:
    struct ChunkPlan {
        std::int64_t chunkSize;
        std::int64_t step;
    };
    struct ChunkTimings {
        double segmentation = 0;
        double embedding = 0;
        double assignment = 0;
    };
    struct ChunkResult {
        std::vector<TimedSpeakerSegment> segments;
        std::vector<ChunkEmbedding> chunkEmbeddings;
        ChunkTimings timings;
    };
    // Local speaker activity of one chunk: [frame][local speaker].
    using Activity = std::vector<std::vector<float>>;

    ChunkPlan planChunks(std::int64_t sampleRate) const;
    ChunkResult processChunkWithSpeakerTracking(std::span<const float> chunk, std::int64_t chunkIndex,
                                                double chunkOffset, std::int64_t chunkSize,
                                                std::vector<float>& chunkBuffer);
    std::vector<std::string> assignSpeakers(const std::vector<std::vector<float>>& embeddings,
                                            const std::vector<float>& activities);
    std::vector<TimedSpeakerSegment> createTimedSegments(const Activity& activity, double chunkOffset,
                                                         const std::vector<std::vector<float>>& embeddings,
                                                         const std::vector<std::string>& speakerIds,
                                                         const std::vector<float>& activities) const;
    std::vector<ChunkEmbedding> createChunkEmbeddings(const Activity& activity, std::int64_t chunkIndex,
                                                      double chunkOffset,
                                                      const std::vector<std::vector<float>>& embeddings,
                                                      const std::vector<std::string>& speakerIds) const;

    AppLogger logger_;
    DiarizerConfig config_;
    std::optional<DiarizerModels> models_;
    SegmentationProcessor segmentationProcessor_;
    AudioValidation audioValidation_;
};

}  // namespace tessaro
