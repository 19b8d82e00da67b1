/*
 * Runs one embedding extraction over segmentation windows pulled from a channel. Each window's
 * audio is copied from the sample source, turned into FBank input and queued. When the queue
 * reaches the model batch limit, FBank runs once for the whole batch. Each local speaker's mask is
 * then cleared of overlap, checked for enough speech, resampled to the embedding model's frame
 * count and embedded, or taken from a per-batch cache under the mask-similarity strategy.
 * Embeddings wait in a pending list that goes through the PLDA transform in batches before joining
 * the results. Stage timings are summed into `totals_` for a closing debug summary.
 */
#include "engine/Diarizer/Offline/Extraction/EmbeddingExtractionRun.hpp"

#include "engine/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "engine/Diarizer/Offline/Extraction/OfflineEmbeddingExtractor.hpp"
#include "engine/Diarizer/Offline/Extraction/WeightInterpolation.hpp"
#include "engine/Shared/Download/CancellationError.hpp"
#include "platform/log/StandardError.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <string>

namespace tessaro {

using Clock = std::chrono::steady_clock;
using platform::ml::MLMultiArrayDataType;

namespace {

// A frame counts as active for a speaker above this weight. It decides overlap frames and the
// start and end frames of each embedding's span.
constexpr float activeWeight = 0.001f;

// snprintf truncates anything beyond the 64-byte buffer.
std::string format(const char* pattern, double value) {
    std::array<char, 64> text{};
    std::snprintf(text.data(), text.size(), pattern, value);
    return text.data();
}

double milliseconds(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

float sum(const std::vector<float>& values) { return std::accumulate(values.begin(), values.end(), 0.0f); }

// Cosine similarity of two masks. Empty or unequal-length inputs, or a zero norm, give 0.
float maskCosineSimilarity(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.empty() || b.empty() || a.size() != b.size()) return 0;
    float dot = 0, normA = 0, normB = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        dot += a[i] * b[i];
        normA += a[i] * a[i];
        normB += b[i] * b[i];
    }
    const float denominator = std::sqrt(normA) * std::sqrt(normB);
    return denominator > 0 ? dot / denominator : 0;
}

// writeLine returns an empty string on success. Otherwise the failure text is logged as a warning,
// and that logger is built only on the first failure.
void emitProfileLog(const std::string& line) {
    const std::string failure = platform::log::StandardError::writeLine("[Profiling] " + line + "\n");
    if (failure.empty()) return;
    static const AppLogger profilingLogger("OfflineEmbedding");
    profilingLogger.warning("Failed to write profiling log: " + failure);
}

}  // namespace

// The window buffer is sized once to samplesPerWindow and reused for every window. The results
// reserve eight batches' worth, with the batch size floored at 1.
EmbeddingExtractionRun::EmbeddingExtractionRun(const OfflineEmbeddingExtractor& extractor,
                                               const AudioSampleSource& source, std::stop_token stop)
    : extractor_(extractor), source_(source), stop_(std::move(stop)), totalSamples_(source.sampleCount()),
      windowBuffer_(static_cast<std::size_t>(extractor.config().samplesPerWindow()), 0.0f) {
    results_.reserve(static_cast<std::size_t>(8 * std::max<std::int64_t>(extractor.config().embedding.batchSize, 1)));
}

// A failed warm-up is only logged, so extraction still runs. After the channel ends, queued
// windows are processed before flushPending, because processBatch can add pending embeddings.
std::vector<TimedEmbedding> EmbeddingExtractionRun::run(SegmentationChunkChannel& chunks) {
    try {
        extractor_.performEmbeddingWarmup();
    } catch (const std::exception& error) {
        extractor_.logger().debug(std::string("Embedding warmup skipped due to error: ") + error.what());
    }
    while (true) {
        // Cancellation is checked before each wait on the channel; an empty result from next()
        // means the input has ended.
        throwIfCancelled(stop_);
        auto chunk = chunks.next(stop_);
        if (!chunk) break;
        queue(std::move(*chunk));
        if (static_cast<std::int64_t>(queuedInfos_.size()) >= extractor_.modelBatchLimit()) processBatch();
    }
    if (!queuedInfos_.empty()) processBatch();
    if (!pending_.empty()) flushPending();
    logSummary();
    return std::move(results_);
}

void EmbeddingExtractionRun::queue(SegmentationChunk chunk) {
    // A window with no frames contributes nothing and is not queued.
    if (chunk.speakerWeights.empty()) return;
    const std::size_t speakers = chunk.speakerWeights.front().size();
    for (const auto& row : chunk.speakerWeights) {
        // Masks are read row by row; a short row would be read past its end.
        if (row.size() != speakers) {
            throw OfflineDiarizationError::processingFailed("Segmentation window " + std::to_string(chunk.chunkIndex) +
                                                            " has speaker rows of unequal length");
        }
    }
    const auto& settings = extractor_.config().segmentation;
    // A non-finite offset is replaced by window duration × chunk index; for example, a 10 s window
    // at index 3 starts at 30 s.
    const double offset = std::isfinite(chunk.chunkOffsetSeconds)
                              ? chunk.chunkOffsetSeconds
                              : settings.windowDurationSeconds * static_cast<double>(chunk.chunkIndex);
    // The start is rounded to a sample and clamped to [0, totalSamples]; for example, 30 s at
    // 16000 Hz gives sample 480000.
    const std::int64_t start =
        std::clamp<std::int64_t>(std::llround(offset * static_cast<double>(settings.sampleRate)), 0, totalSamples_);
    const auto window = static_cast<std::int64_t>(windowBuffer_.size());
    // The end is clipped to the recording. A window starting at or past the end gives end <= start
    // and is dropped.
    const std::int64_t end = std::min(totalSamples_, start + window);
    if (end <= start) return;
    // The buffer is zeroed first, so anything not filled for a short final window stays zero;
    // FBank input is told the real length, end − start.
    std::fill(windowBuffer_.begin(), windowBuffer_.end(), 0.0f);
    source_.copySamples(windowBuffer_.data(), start, window);
    queuedArrays_.push_back(extractor_.prepareFbankInput(windowBuffer_.data(), end - start));
    ++totals_.windowsQueued;
    // Without a positive frame duration, the window duration is split over the frame count; for
    // example, 10 s over 500 frames gives 0.02 s.
    const double frameDuration = chunk.frameDuration > 0
                                     ? chunk.frameDuration
                                     : settings.windowDurationSeconds / static_cast<double>(chunk.speakerWeights.size());
    queuedInfos_.push_back({chunk.chunkIndex, offset, frameDuration, std::move(chunk.speakerWeights)});
}

void EmbeddingExtractionRun::processBatch() {
    const auto started = Clock::now();
    // One FBank call for all queued windows. Outputs pair with queued infos by index, so a count
    // mismatch throws before any pairing.
    const auto outputs = extractor_.runFbankBatch(queuedArrays_);
    totals_.fbank += Clock::now() - started;
    ++totals_.fbankBatches;
    if (outputs.size() != queuedInfos_.size()) {
        throw OfflineDiarizationError::processingFailed("FBANK batch produced mismatched output count (" +
                                                        std::to_string(outputs.size()) + " vs " +
                                                        std::to_string(queuedInfos_.size()) + ")");
    }
    for (std::size_t i = 0; i < outputs.size(); ++i) processChunk(queuedInfos_[i], outputs[i]);
    // Reuse only within one FBANK batch.
    if (extractor_.config().embedding.skipStrategy.kind == EmbeddingSkipStrategy::Kind::maskSimilarity) cache_.clear();
    queuedArrays_.clear();
    queuedInfos_.clear();
}

// Transposes [frame][speaker] weights into one vector per speaker through two pooled buffers keyed
// by shape, so windows of the same shape reuse storage. Indexing uses each buffer's own row
// stride. Requires non-empty speaker weights, which processChunk checks before calling.
std::vector<std::vector<float>> EmbeddingExtractionRun::speakerMasks(const ChunkInfo& info) {
    const auto frames = static_cast<std::int64_t>(info.speakerWeights.size());
    const auto speakers = static_cast<std::int64_t>(info.speakerWeights.front().size());
    auto& optimizer = *extractor_.memoryOptimizer();
    auto rowMajor = optimizer.getPooledBuffer(
        "offline_embedding_row_major_" + std::to_string(frames) + "_" + std::to_string(speakers), {frames, speakers},
        MLMultiArrayDataType::float32);
    auto transposed = optimizer.getPooledBuffer(
        "offline_embedding_transposed_" + std::to_string(speakers) + "_" + std::to_string(frames), {speakers, frames},
        MLMultiArrayDataType::float32);
    float* rows = rowMajor->storage<float>().data();
    float* columns = transposed->storage<float>().data();
    const auto rowStride = rowMajor->strides()[0];
    const auto columnStride = transposed->strides()[0];
    for (std::int64_t f = 0; f < frames; ++f) {
        std::copy_n(info.speakerWeights[static_cast<std::size_t>(f)].begin(), speakers, rows + f * rowStride);
    }
    for (std::int64_t f = 0; f < frames; ++f) {
        for (std::int64_t s = 0; s < speakers; ++s) columns[s * columnStride + f] = rows[f * rowStride + s];
    }
    std::vector<std::vector<float>> masks;
    for (std::int64_t s = 0; s < speakers; ++s) masks.emplace_back(columns + s * columnStride, columns + s * columnStride + frames);
    return masks;
}

void EmbeddingExtractionRun::processChunk(const ChunkInfo& info,
                                          const std::shared_ptr<platform::ml::MLMultiArray>& fbankFeatures) {
    // Windows with no frames or no speakers produce no embeddings.
    if (info.speakerWeights.empty() || info.speakerWeights.front().empty()) return;
    const auto started = Clock::now();
    std::vector<bool> overlap(info.speakerWeights.size(), false);
    // Overlap frames are those where two or more speakers exceed the active weight. With
    // excludeOverlap off, every entry stays false, so the clean mask equals the raw one.
    if (extractor_.config().embedding.excludeOverlap) {
        for (std::size_t f = 0; f < overlap.size(); ++f) {
            const auto& row = info.speakerWeights[f];
            overlap[f] = std::count_if(row.begin(), row.end(), [](float w) { return w > activeWeight; }) >= 2;
        }
    }
    const auto masks = speakerMasks(info);
    totals_.maskPreparation += Clock::now() - started;
    for (std::size_t s = 0; s < masks.size(); ++s) {
        processSpeaker(info, fbankFeatures, static_cast<std::int64_t>(s), masks[s], overlap);
    }
}

void EmbeddingExtractionRun::processSpeaker(const ChunkInfo& info,
                                            const std::shared_ptr<platform::ml::MLMultiArray>& fbankFeatures,
                                            std::int64_t speaker, const std::vector<float>& mask,
                                            const std::vector<bool>& overlap) {
    auto started = Clock::now();
    ++totals_.slotsEvaluated;
    const auto frames = static_cast<std::int64_t>(mask.size());
    const float rawSum = sum(mask);
    std::vector<float> clean = mask;
    for (std::size_t f = 0; f < clean.size(); ++f) {
        if (overlap[f]) clean[f] = 0;
    }
    const float cleanSum = sum(clean);
    // A fixed fifth of the window, whatever the minimum segment duration.
    if (rawSum <= 0 || cleanSum < 0.2f * static_cast<float>(frames)) {
        ++totals_.emptyMasks;
        totals_.maskPreparation += Clock::now() - started;
        return;
    }
    const double minSegment = extractor_.config().embedding.minSegmentDurationSeconds;
    // minFrames = ceil(minSegment / frameDuration), at least 1; for example, 1 s at 0.02 s per
    // frame gives 50. Below that, the raw mask with overlap is used and counted as a fallback.
    const std::int64_t minFrames =
        info.frameDuration > 0 ? std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(minSegment / info.frameDuration))) : 1;
    const bool useClean = cleanSum >= static_cast<float>(minFrames);
    const std::vector<float>& used = useClean ? clean : mask;
    if (!useClean) ++totals_.fallbackMasks;
    totals_.maskPreparation += Clock::now() - started;

    started = Clock::now();
    const std::int64_t weightFrames = extractor_.weightFrameCount();
    // The mask is resampled only when its length differs from the embedding model's weight frame
    // count.
    const std::vector<float> weights =
        frames == weightFrames ? used : WeightInterpolation::InterpolationCoefficients(frames, weightFrames).interpolate(used);
    totals_.resampling += Clock::now() - started;
    if (sum(weights) <= 0) {
        ++totals_.emptyMasks;
        return;
    }
    auto embedding = embeddingFor(speaker, used, weights, fbankFeatures);

    // The span runs from the first to the last frame above the active weight. For example, frames
    // 12 to 40 give start 12 and end 40, with times offset + 12·fd and offset + 41·fd, so the end
    // covers the last frame. With no active frame, both are 0.
    const auto first = std::find_if(used.begin(), used.end(), [](float w) { return w > activeWeight; });
    const auto last = std::find_if(used.rbegin(), used.rend(), [](float w) { return w > activeWeight; });
    const std::int64_t startFrame = first == used.end() ? 0 : first - used.begin();
    const std::int64_t endFrame = first == used.end() ? startFrame : static_cast<std::int64_t>(used.rend() - last) - 1;
    ++totals_.validMasks;
    totals_.usedMaskWeight += useClean ? cleanSum : rawSum;
    pending_.push_back({info.chunkIndex, speaker, startFrame, endFrame, used,
                        info.chunkOffsetSeconds + info.frameDuration * static_cast<double>(startFrame),
                        info.chunkOffsetSeconds + info.frameDuration * static_cast<double>(endFrame + 1),
                        std::move(embedding), {}});
    // PLDA runs once the pending list reaches the model batch limit, which bounds its size.
    if (static_cast<std::int64_t>(pending_.size()) >= extractor_.modelBatchLimit()) flushPending();
}

// Under maskSimilarity, reuses the embedding last stored for the same local speaker index when the
// masks' cosine reaches the threshold. Otherwise it runs the model and overwrites that index's
// entry. processBatch clears the cache, so reuse never crosses FBank batches.
std::vector<float> EmbeddingExtractionRun::embeddingFor(std::int64_t speaker, const std::vector<float>& usedMask,
                                                        const std::vector<float>& weights,
                                                        const std::shared_ptr<platform::ml::MLMultiArray>& fbankFeatures) {
    const auto& strategy = extractor_.config().embedding.skipStrategy;
    const bool caching = strategy.kind == EmbeddingSkipStrategy::Kind::maskSimilarity;
    if (caching) {
        const auto cached = cache_.find(speaker);
        if (cached != cache_.end() && maskCosineSimilarity(usedMask, cached->second.mask) >= strategy.threshold) {
            ++totals_.skippedEmbeddings;
            return cached->second.embedding;
        }
    }
    const auto started = Clock::now();
    auto embedding = extractor_.runEmbeddingModel(fbankFeatures, extractor_.prepareWeightsInput(weights));
    totals_.embedding += Clock::now() - started;
    if (caching) cache_[speaker] = {usedMask, embedding};
    return embedding;
}

// Sends all pending embeddings through one PLDA call that honours the stop token. Row i belongs to
// pending entry i, so a size mismatch throws. Results keep their arrival order.
void EmbeddingExtractionRun::flushPending() {
    std::vector<std::vector<float>> embeddings;
    embeddings.reserve(pending_.size());
    for (const auto& entry : pending_) embeddings.push_back(entry.embedding256);
    const auto started = Clock::now();
    auto rows = extractor_.pldaTransform().transform(embeddings, stop_);
    totals_.plda += Clock::now() - started;
    ++totals_.pldaBatches;
    totals_.embeddingsTransformed += static_cast<std::int64_t>(rows.size());
    if (rows.size() != pending_.size()) {
        throw OfflineDiarizationError::processingFailed("PldaRho batch size mismatch (expected " +
                                                        std::to_string(pending_.size()) + ", got " +
                                                        std::to_string(rows.size()) + ")");
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        pending_[i].rho128 = std::move(rows[i]);
        results_.push_back(std::move(pending_[i]));
    }
    pending_.clear();
}

// Averages are guarded against zero counts; meanActiveFrames is usedMaskWeight / validMasks. The
// timing line is skipped when no window was queued.
void EmbeddingExtractionRun::logSummary() const {
    const auto& logger = extractor_.logger();
    const auto& t = totals_;
    if (t.validMasks == 0) {
        logger.debug("Embedding extractor produced no valid speaker masks");
    } else {
        logger.debug("Embedding masks generated: " + std::to_string(results_.size()) + " (meanActiveFrames=" +
                     format("%.2f", t.usedMaskWeight / static_cast<double>(t.validMasks)) +
                     ", fallbackMasks=" + std::to_string(t.fallbackMasks) + ", emptyMasks=" + std::to_string(t.emptyMasks) + ")");
    }
    if (t.windowsQueued == 0) return;
    const auto per = [](Clock::duration total, std::int64_t count) {
        return format("%.3f", count > 0 ? milliseconds(total) / static_cast<double>(count) : 0.0);
    };
    std::string line = "Embedding timings: fbankTotal=" + format("%.2f", milliseconds(t.fbank)) + "ms (perWindow=" +
                       per(t.fbank, t.windowsQueued) + "ms), maskPrepTotal=" + format("%.2f", milliseconds(t.maskPreparation)) +
                       "ms (perEval=" + per(t.maskPreparation, t.slotsEvaluated) + "ms), resampleTotal=" +
                       format("%.2f", milliseconds(t.resampling)) + "ms (perValid=" + per(t.resampling, t.validMasks) +
                       "ms), embeddingTotal=" + format("%.2f", milliseconds(t.embedding)) + "ms (perValid=" +
                       per(t.embedding, t.validMasks) + "ms), pldaTotal=" + format("%.2f", milliseconds(t.plda)) +
                       "ms (perValid=" + per(t.plda, t.validMasks) + "ms), batches(fbank=" + std::to_string(t.fbankBatches) +
                       ", plda=" + std::to_string(t.pldaBatches) + ")";
    if (t.skippedEmbeddings > 0) line += ", skipped=" + std::to_string(t.skippedEmbeddings) + "/" + std::to_string(t.validMasks);
    logger.debug(line);
    emitProfileLog(line);
}

}  // namespace tessaro
