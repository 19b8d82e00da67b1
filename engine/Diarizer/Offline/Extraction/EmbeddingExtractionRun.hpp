#pragma once

#include "engine/Diarizer/Offline/Core/SegmentationChunk.hpp"
#include "engine/Diarizer/Offline/Core/TimedEmbedding.hpp"
#include "engine/Diarizer/Offline/Extraction/SegmentationChunkChannel.hpp"
#include "engine/Shared/AudioSampleSource.hpp"
#include "platform/ml/MLMultiArray.hpp"

#include <chrono>
#include <map>
#include <memory>
#include <stop_token>
#include <vector>

namespace tessaro {

class OfflineEmbeddingExtractor;

// One streaming extraction of an OfflineEmbeddingExtractor: windows queued
// for FBANK in batches, masks per local speaker, embeddings queued for PLDA
// in batches, counters and timings for the closing log lines.
class EmbeddingExtractionRun {
public:
    EmbeddingExtractionRun(const OfflineEmbeddingExtractor& extractor, const AudioSampleSource& source,
                           std::stop_token stop);

    std::vector<TimedEmbedding> run(SegmentationChunkChannel& chunks);

private:
    struct ChunkInfo {
        std::int64_t chunkIndex;
        double chunkOffsetSeconds;
        double frameDuration;
        std::vector<std::vector<float>> speakerWeights;
    };
    struct CachedSpeakerEmbedding {
        std::vector<float> mask;
        std::vector<float> embedding;
    };
    struct Totals {
        std::chrono::steady_clock::duration fbank{}, maskPreparation{}, resampling{}, embedding{}, plda{};
        std::int64_t windowsQueued = 0, slotsEvaluated = 0, validMasks = 0, fallbackMasks = 0, emptyMasks = 0,
                     skippedEmbeddings = 0, fbankBatches = 0, pldaBatches = 0, embeddingsTransformed = 0;
        double usedMaskWeight = 0;
    };

    void queue(SegmentationChunk chunk);
    void processBatch();
    void processChunk(const ChunkInfo& info, const std::shared_ptr<platform::ml::MLMultiArray>& fbankFeatures);
    // Row s of the window's weights as one mask per speaker, through the pooled buffers.
    std::vector<std::vector<float>> speakerMasks(const ChunkInfo& info);
    void processSpeaker(const ChunkInfo& info, const std::shared_ptr<platform::ml::MLMultiArray>& fbankFeatures,
                        std::int64_t speaker, const std::vector<float>& mask, const std::vector<bool>& overlap);
    std::vector<float> embeddingFor(std::int64_t speaker, const std::vector<float>& usedMask,
                                    const std::vector<float>& weights,
                                    const std::shared_ptr<platform::ml::MLMultiArray>& fbankFeatures);
    void flushPending();
    void logSummary() const;

    const OfflineEmbeddingExtractor& extractor_;
    const AudioSampleSource& source_;
    std::stop_token stop_;
    std::int64_t totalSamples_;
    std::vector<float> windowBuffer_;
    std::vector<std::shared_ptr<platform::ml::MLMultiArray>> queuedArrays_;
    std::vector<ChunkInfo> queuedInfos_;
    std::vector<TimedEmbedding> pending_;  // without rho128 until their PLDA batch returns
    std::map<std::int64_t, CachedSpeakerEmbedding> cache_;
    std::vector<TimedEmbedding> results_;
    Totals totals_;
};

}  // namespace tessaro
