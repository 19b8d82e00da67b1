#include "engine/Diarizer/Offline/Core/OfflineDiarizerManager.hpp"

#include "engine/Diarizer/Offline/Clustering/AHCClustering.hpp"
#include "engine/Diarizer/Offline/Clustering/ConstrainedClusterAssignment.hpp"
#include "engine/Diarizer/Offline/Clustering/SpeakerCountConstraints.hpp"
#include "engine/Diarizer/Offline/Clustering/VBxClustering.hpp"
#include "engine/Diarizer/Offline/Core/ExportPayload.hpp"
#include "engine/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "engine/Diarizer/Offline/Core/PreparedDiarization.hpp"
#include "engine/Diarizer/Offline/Extraction/OfflineEmbeddingExtractor.hpp"
#include "engine/Diarizer/Offline/Extraction/PLDATransform.hpp"
#include "engine/Diarizer/Offline/Utils/DecimalText.hpp"
#include "engine/Diarizer/Offline/Utils/OfflineReconstruction.hpp"
#include "engine/Diarizer/Offline/Segmentation/OfflineSegmentationProcessor.hpp"
#include "engine/Shared/ANEMemoryOptimizer.hpp"
#include "engine/Shared/AudioSourceFactory.hpp"
#include "engine/Shared/MLModelConfigurationUtils.hpp"
#include "engine/Shared/ZeroCopyDiarizerFeatureProvider.hpp"
#include "platform/foundation/FileSystem.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

namespace tessaro {

namespace {

using Clock = std::chrono::steady_clock;
using Rows = std::vector<std::vector<double>>;
using Labels = std::vector<std::int64_t>;

// Used as the text of modelNotLoaded errors.
constexpr const char* modelsName = "offline-diarizer";

// Formats one double with a printf pattern into a 64-byte buffer. snprintf truncates longer output
// and still terminates it.
std::string format(const char* pattern, double value) {
    std::array<char, 64> text{};
    std::snprintf(text.data(), text.size(), pattern, value);
    return text.data();
}

// The two workers of one preparation: the first error cancels the other
// worker and ends the channel with that error.
class PreparationJob {
public:
    // relay_ forwards a stop from the caller's token to stop_, so cancelling the caller cancels
    // both workers. It is declared after stop_, so stop_ already exists if the callback runs at
    // once during construction on an already-stopped token.
    explicit PreparationJob(std::stop_token caller) : relay_(std::move(caller), [this] { stop_.request_stop(); }) {}

    SegmentationChunkChannel& channel() { return channel_; }
    std::stop_token token() const { return stop_.get_token(); }

    // Keeps only the first error, under the mutex; later failures return without touching the
    // token or channel. Requesting the stop and finishing the channel with the error lets
    // whichever worker is still producing or consuming chunks end.
    void fail(std::exception_ptr error) {
        {
            std::lock_guard lock(mutex_);
            if (firstError_) return;
            firstError_ = error;
        }
        stop_.request_stop();
        channel_.finish(error);
    }

    // Reads without the lock. prepare calls this only after both jthreads have joined, so no
    // worker can still write firstError_.
    void rethrowFirstError() const {
        if (firstError_) std::rethrow_exception(firstError_);
    }

private:
    std::stop_source stop_;
    std::stop_callback<std::function<void()>> relay_;
    SegmentationChunkChannel channel_;
    std::mutex mutex_;
    std::exception_ptr firstError_;
};

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Centroids {
    Rows centroids;
    std::map<std::int64_t, std::int64_t> mapping;  // cluster label → centroid index
};

// Returns the indices of embeddings whose values are all finite. For example, three embeddings
// with a NaN in the second give {0, 2}. If none is finite, every index is returned, so clustering
// still gets rows whenever there are embeddings.
Labels selectTrainingEmbeddings(const std::vector<TimedEmbedding>& embeddings) {
    Labels indices;
    for (std::size_t i = 0; i < embeddings.size(); ++i) {
        const auto& values = embeddings[i].embedding256;
        if (std::all_of(values.begin(), values.end(), [](float value) { return std::isfinite(value); }))
            indices.push_back(static_cast<std::int64_t>(i));
    }
    if (indices.empty())
        for (std::size_t i = 0; i < embeddings.size(); ++i) indices.push_back(static_cast<std::int64_t>(i));
    return indices;
}

// Computes the mean embedding per cluster label. Centroids are ordered by ascending label because
// std::map iterates in order, so labels {5, 2, 5} give centroid 0 for label 2 and centroid 1 for
// label 5. No rows, or a size mismatch, gives an empty result. Each sum is sized by the first row
// of its cluster, and later rows add only their overlapping dimensions.
Centroids computeCentroidsFromClusters(const Rows& embeddings, const Labels& clusters) {
    if (embeddings.empty() || embeddings.size() != clusters.size()) return {};
    std::map<std::int64_t, std::pair<std::vector<double>, double>> sums;
    for (std::size_t i = 0; i < embeddings.size(); ++i) {
        auto& [sum, count] = sums.try_emplace(clusters[i], std::vector<double>(embeddings[i].size(), 0.0), 0.0)
                                 .first->second;
        for (std::size_t d = 0; d < sum.size() && d < embeddings[i].size(); ++d) sum[d] += embeddings[i][d];
        count += 1;
    }
    Centroids result;
    for (auto& [label, entry] : sums) {
        auto& [sum, count] = entry;
        for (double& value : sum) value /= count;
        result.mapping[label] = static_cast<std::int64_t>(result.centroids.size());
        result.centroids.push_back(std::move(sum));
    }
    return result;
}

// Takes centroids from the first source that yields any. VBx's own centroids are used when it
// adjusted the clusters. Otherwise it uses gamma-weighted means of the training rows for each
// cluster whose prior exceeds activeClusterEpsilon, and failing that, plain means of the AHC
// labels.
Centroids computeCentroids(const Rows& trainingEmbeddings, const VBxOutput& vbx, const Labels& initialClusters) {
    if (trainingEmbeddings.empty()) return {};
    if (vbx.wasAdjusted && !vbx.centroids.empty()) {
        Centroids result{vbx.centroids, {}};
        for (std::size_t k = 0; k < vbx.centroids.size(); ++k)
            result.mapping[static_cast<std::int64_t>(k)] = static_cast<std::int64_t>(k);
        return result;
    }
    if (!vbx.gamma.empty() && !vbx.pi.empty()) {
        Centroids result;
        const std::size_t dimension = trainingEmbeddings.front().size();
        const std::size_t rows = std::min(trainingEmbeddings.size(), vbx.gamma.size());
        for (std::size_t c = 0; c < vbx.pi.size(); ++c) {
            // The negated comparison also skips a NaN prior.
            if (!(vbx.pi[c] > VBxOutput::activeClusterEpsilon)) continue;
            std::vector<double> sum(dimension, 0.0);
            double weight = 0;
            for (std::size_t j = 0; j < rows; ++j) {
                // A gamma row shorter than the cluster count gives zero weight for the missing
                // clusters.
                const double gamma = c < vbx.gamma[j].size() ? vbx.gamma[j][c] : 0.0;
                if (!(gamma > 0)) continue;
                for (std::size_t d = 0; d < dimension; ++d) sum[d] += gamma * trainingEmbeddings[j][d];
                weight += gamma;
            }
            // Example: gammas 0.75 and 0.25 on rows [4,0] and [0,4] give [3,1]. With zero total
            // weight the centroid stays all zeros but is still kept and mapped.
            if (weight > 0)
                for (double& value : sum) value /= weight;
            result.mapping[static_cast<std::int64_t>(c)] = static_cast<std::int64_t>(result.centroids.size());
            result.centroids.push_back(std::move(sum));
        }
        // If every cluster was inactive, this falls through to the AHC means.
        if (!result.centroids.empty()) return result;
    }
    return computeCentroidsFromClusters(trainingEmbeddings, initialClusters);
}

// Returns a single centroid, the mean of all rows; for example, [1,3] and [3,5] give [2,4].
Rows computeFallbackCentroids(const Rows& embeddings) {
    if (embeddings.empty()) return {};
    std::vector<double> mean(embeddings.front().size(), 0.0);
    for (const auto& row : embeddings)
        for (std::size_t d = 0; d < mean.size() && d < row.size(); ++d) mean[d] += row[d];
    for (double& value : mean) value /= static_cast<double>(embeddings.size());
    return {mean};
}

// Scales the row to unit Euclidean length. An all-zero row is returned unchanged, so its cosine
// scores come out 0.
std::vector<double> unitLength(std::vector<double> row) {
    double squared = 0;
    for (const double value : row) squared += value * value;
    if (squared > 0)
        for (double& value : row) value /= std::sqrt(squared);
    return row;
}

// Computes the cosine similarity of each embedding to each centroid: one row per embedding, one
// column per centroid. A pair whose dimensions differ scores 0.
Rows centroidScores(const Rows& embeddings, const Rows& centroids) {
    Rows units;
    for (const auto& centroid : centroids) units.push_back(unitLength(centroid));
    Rows scores;
    for (const auto& embedding : embeddings) {
        const auto unit = unitLength(embedding);
        auto& row = scores.emplace_back(centroids.size(), 0.0);
        for (std::size_t k = 0; k < units.size(); ++k) {
            if (unit.empty() || unit.size() != units[k].size()) continue;
            for (std::size_t d = 0; d < unit.size(); ++d) row[k] += unit[d] * units[k][d];
        }
    }
    return scores;
}

// Assigns each embedding the centroid with the highest cosine score. Ties keep the lower index
// because the comparison is strict. A row of NaN scores keeps index 0, and with no centroids every
// embedding gets 0.
Labels assignEmbeddings(const Rows& embeddings, const Rows& centroids) {
    if (centroids.empty()) return Labels(embeddings.size(), 0);
    Labels assignments;
    for (const auto& row : centroidScores(embeddings, centroids)) {
        double best = -std::numeric_limits<double>::infinity();
        std::int64_t chosen = 0;
        for (std::size_t k = 0; k < row.size(); ++k) {
            if (row[k] > best) {
                best = row[k];
                chosen = static_cast<std::int64_t>(k);
            }
        }
        assignments.push_back(chosen);
    }
    return assignments;
}

// Builds a chunk × local-speaker grid of cluster ids, holding −2 where no embedding supplied a
// valid one. Entries with an out-of-range chunk, speaker or cluster are skipped. A later embedding
// for the same chunk and speaker overwrites an earlier one.
std::vector<Labels> buildChunkAssignments(const SegmentationOutput& segmentation,
                                          const std::vector<TimedEmbedding>& embeddings, const Labels& assignments,
                                          std::int64_t clusterCount) {
    std::vector<Labels> chunks(static_cast<std::size_t>(std::max<std::int64_t>(segmentation.numChunks, 0)),
                               Labels(static_cast<std::size_t>(std::max<std::int64_t>(segmentation.numSpeakers, 0)), -2));
    for (std::size_t i = 0; i < embeddings.size() && i < assignments.size(); ++i) {
        const auto c = embeddings[i].chunkIndex;
        const auto s = embeddings[i].speakerIndex;
        const auto a = assignments[i];
        if (c < 0 || c >= segmentation.numChunks || s < 0 || s >= segmentation.numSpeakers || a < 0 ||
            a >= clusterCount)
            continue;
        chunks[static_cast<std::size_t>(c)][static_cast<std::size_t>(s)] = a;
    }
    return chunks;
}

// Labels are one-based, so cluster 0 becomes S1. A count mismatch gives no records rather than
// partial ones.
std::vector<ChunkEmbedding> buildPublicChunkEmbeddings(const std::vector<TimedEmbedding>& embeddings,
                                                       const Labels& assignments, const AppLogger& logger) {
    if (embeddings.size() != assignments.size()) {
        logger.warning("buildPublicChunkEmbeddings: timedEmbeddings.count (" + std::to_string(embeddings.size()) +
                       ") != assignments.count (" + std::to_string(assignments.size()) +
                       "); chunkEmbeddings will be empty");
        return {};
    }
    std::vector<ChunkEmbedding> records;
    for (std::size_t i = 0; i < embeddings.size(); ++i) {
        const auto& e = embeddings[i];
        records.push_back({"S" + std::to_string(assignments[i] + 1), e.chunkIndex, e.speakerIndex, e.startTime,
                           e.endTime, e.embedding256, e.rho128});
    }
    return records;
}

// The path is made absolute against the current working directory. Any throw from encoding or
// writing propagates out of cluster after the segments are built.
void exportEmbeddings(const std::vector<TimedEmbedding>& embeddings, const Labels& assignments,
                      const std::string& path, const AppLogger& logger) {
    std::vector<ExportPayload> payloads;
    for (std::size_t i = 0; i < embeddings.size(); ++i)
        payloads.push_back(ExportPayload::from(embeddings[i], i < assignments.size() ? assignments[i] : -1));
    // Atomic, so a failed export leaves the previous file as it was.
    platform::foundation::FileSystem::writeFileAtomically(std::filesystem::absolute(path),
                                                          ExportPayload::encodeArray(payloads));
    logger.info("Exported " + std::to_string(payloads.size()) + " embeddings to " + path);
}

// Produces text such as [0: 3, 1: 5], with the keys ascending.
std::string histogramText(const Labels& assignments) {
    std::map<std::int64_t, std::int64_t> counts;
    for (const auto a : assignments) counts[a] += 1;
    std::string text = "[";
    for (auto it = counts.begin(); it != counts.end(); ++it)
        text += (it == counts.begin() ? "" : ", ") + std::to_string(it->first) + ": " + std::to_string(it->second);
    return text + "]";
}

// Copies the rows at the given indices, in index order; every index must be in range.
Rows pick(const Rows& rows, const Labels& indices) {
    Rows picked;
    for (const auto i : indices) picked.push_back(rows[static_cast<std::size_t>(i)]);
    return picked;
}

}  // namespace

// No models are loaded here; prepare loads them on first use.
OfflineDiarizerManager::OfflineDiarizerManager(OfflineDiarizerConfig config)
    : logger_("OfflineDiarizer"), config_(std::move(config)) {}

void OfflineDiarizerManager::initialize(OfflineDiarizerModels models) {
    models_ = std::move(models);
    logger_.info("Offline diarizer models initialized");
}

// Returns early when models are loaded, unless forceRedownload is set. A forced reload first
// purges the cached repository, tolerating purge errors. A failed first load is logged, the
// repository is purged and the load retried once, and only the retry's error propagates.
// Prewarming after either load never throws.
void OfflineDiarizerManager::prepareModels(const std::optional<std::filesystem::path>& directory,
                                           const std::optional<platform::ml::MLModelConfiguration>& configuration,
                                           bool forceRedownload) {
    if (!forceRedownload && models_) {
        logger_.debug("Offline diarizer models already prepared; skipping load");
        return;
    }
    // Falls back to the default directory and normalises the path lexically, without touching the
    // file system.
    const auto folder = directory.value_or(MLModelConfigurationUtils::defaultModelsDirectory()).lexically_normal();
    if (forceRedownload) {
        try {
            purgeDiarizerRepo(folder);
        } catch (const std::exception& error) {
            logger_.warning(std::string("Failed to purge diarizer cache during forced reload: ") + error.what());
        }
    }
    std::optional<OfflineDiarizerModels> loaded;
    try {
        loaded = OfflineDiarizerModels::load(folder, configuration);
    } catch (const std::exception& error) {
        logger_.error(std::string("Initial offline diarizer model load failed: ") + error.what());
    }
    if (loaded) {
        initialize(std::move(*loaded));
        prewarmModelsIfNeeded(*models_);
        logger_.info("Offline diarizer models loaded from " + folder.string());
        return;
    }
    logger_.info("Attempting fallback download and compilation");
    try {
        purgeDiarizerRepo(folder);
    } catch (const std::exception& error) {
        logger_.warning(std::string("Failed to remove cached diarizer repo before fallback: ") + error.what());
    }
    try {
        loaded = OfflineDiarizerModels::load(folder, configuration);
    } catch (const std::exception& error) {
        logger_.error(std::string("Fallback offline diarizer model load failed: ") + error.what());
        throw;
    }
    initialize(std::move(*loaded));
    prewarmModelsIfNeeded(*models_);
    logger_.info("Fallback download + compile completed in " + format("%.2f", models_->compilationDuration) +
                 "s at " + folder.string());
}

void OfflineDiarizerManager::purgeDiarizerRepo(const std::filesystem::path& modelsFolder) {
    const auto repository = modelsFolder / "speaker-diarization";
    // symlink_status lets a dangling symlink count as present, so the link itself is removed.
    if (std::filesystem::exists(std::filesystem::symlink_status(repository))) std::filesystem::remove_all(repository);
}

// Runs one dummy prediction per stack. Each failure is logged at debug level and swallowed, so
// loading never fails because of prewarming.
void OfflineDiarizerManager::prewarmModelsIfNeeded(const OfflineDiarizerModels& models) const {
    auto start = Clock::now();
    try {
        prewarmSegmentationModel(*models.segmentationModel);
        logger_.debug("Segmentation model prewarmed in " + format("%.3f", secondsSince(start)) + "s");
    } catch (const std::exception& error) {
        logger_.debug(std::string("Segmentation prewarm skipped: ") + error.what());
    }
    start = Clock::now();
    try {
        prewarmEmbeddingStack(models);
        logger_.debug("Embedding stack prewarmed in " + format("%.3f", secondsSince(start)) + "s");
    } catch (const std::exception& error) {
        logger_.debug(std::string("Embedding prewarm skipped: ") + error.what());
    }
}

void OfflineDiarizerManager::prewarmSegmentationModel(const platform::ml::MLModel& segmentationModel) const {
    ANEMemoryOptimizer optimizer;
    // The input has shape [1, 1, samplesPerWindow], one window of audio under the feature name
    // audio.
    auto input = optimizer.createAlignedArray({1, 1, config_.samplesPerWindow()},
                                              platform::ml::MLMultiArrayDataType::float32);
    const ZeroCopyDiarizerFeatureProvider features({{"audio", platform::ml::MLFeatureValue(input)}});
    segmentationModel.prediction(features);
}

// Embeds one silent window against a one-chunk, one-frame, one-speaker segmentation of weight 1,
// using an extractor built the same way prepare builds its own.
void OfflineDiarizerManager::prewarmEmbeddingStack(const OfflineDiarizerModels& models) const {
    const auto extractor = OfflineEmbeddingExtractor::make(
        models.fbankModel, models.embeddingModel, PLDATransform(models.pldaRhoModel, models.pldaPsi), config_);
    SegmentationOutput segmentation;
    segmentation.logProbs = {{{0}}};
    segmentation.speakerWeights = {{{1}}};
    segmentation.numChunks = 1;
    segmentation.numFrames = 1;
    segmentation.numSpeakers = 1;
    segmentation.chunkOffsets = {0};
    // Clamped to at least 1 ms, so a non-positive window still gives a positive frame duration.
    segmentation.frameDuration = std::max(config_.segmentation.windowDurationSeconds, 0.001);
    extractor.extractEmbeddings(std::vector<float>(static_cast<std::size_t>(config_.samplesPerWindow()), 0.0f),
                                segmentation);
}

DiarizationResult OfflineDiarizerManager::process(std::vector<float> audio, const ProgressCallback& progressCallback,
                                                  std::stop_token stop) {
    return cluster(prepare(std::move(audio), progressCallback, std::move(stop)));
}

DiarizationResult OfflineDiarizerManager::process(std::shared_ptr<const AudioSampleSource> audioSource,
                                                  double audioLoadingSeconds, const ProgressCallback& progressCallback,
                                                  std::stop_token stop) {
    return cluster(prepare(std::move(audioSource), audioLoadingSeconds, progressCallback, std::move(stop)));
}

// Converts the file to the configured sample rate as a disk-backed source, and cleans that source
// up on both success and failure before returning or rethrowing.
DiarizationResult OfflineDiarizerManager::process(const std::filesystem::path& file,
                                                  const ProgressCallback& progressCallback, std::stop_token stop) {
    auto converted = AudioSourceFactory().makeDiskBackedSource(file, config_.segmentation.sampleRate);
    const auto source = std::make_shared<const DiskBackedAudioSampleSource>(converted.source);
    try {
        auto result = cluster(prepare(source, converted.loadDuration, progressCallback, std::move(stop)));
        source->cleanup();
        return result;
    } catch (...) {
        source->cleanup();
        throw;
    }
}

PreparedDiarization OfflineDiarizerManager::prepare(std::vector<float> audio, const ProgressCallback& progressCallback,
                                                    std::stop_token stop) {
    return prepare(std::make_shared<const ArrayAudioSampleSource>(std::move(audio)), 0, progressCallback,
                   std::move(stop));
}

PreparedDiarization OfflineDiarizerManager::prepare(std::shared_ptr<const AudioSampleSource> audioSource,
                                                    double audioLoadingSeconds,
                                                    const ProgressCallback& progressCallback, std::stop_token stop) {
    config_.validate();
    // Loads with default arguments. prepareModels rethrows a failed fallback load, so the next
    // check is only a guard.
    if (!models_) prepareModels();
    if (!models_) throw OfflineDiarizationError::modelNotLoaded(modelsName);
    // The workers capture this local copy by reference.
    const auto models = *models_;
    const auto start = Clock::now();
    const std::int64_t step = config_.samplesPerStep();
    // The progress total is the ceiling of samples over step, at least 1. For example, 100000
    // samples with a step of 32000 give 4, and empty audio gives 1.
    const std::int64_t estimate = std::max<std::int64_t>(1, (audioSource->sampleCount() + step - 1) / step);

    // Declared before the threads, so it outlives both. The jthreads join at the closing brace,
    // before any result is read.
    PreparationJob job(std::move(stop));
    std::optional<SegmentationOutput> segmentation;
    std::optional<std::vector<TimedEmbedding>> embeddings;
    double segmentationSeconds = 0;
    double embeddingSeconds = 0;
    {
        // Each chunk is reported as progress and then put on the channel. Any put that is not
        // accepted tells segmentation to stop.
        std::jthread segmentationWorker([&] {
            try {
                const auto workerStart = Clock::now();
                auto output = OfflineSegmentationProcessor().process(
                    *audioSource, *models.segmentationModel, config_,
                    [&](const SegmentationChunk& chunk) {
                        if (progressCallback) progressCallback(chunk.chunkIndex + 1, estimate);
                        return job.channel().put(chunk) == SegmentationChunkChannel::Put::accepted
                                   ? SegmentationChunkContinuation::proceed
                                   : SegmentationChunkContinuation::stop;
                    },
                    job.token());
                // Finishing without an error lets the extractor drain the remaining chunks and
                // return.
                job.channel().finish();
                segmentationSeconds = secondsSince(workerStart);
                segmentation = std::move(output);
            } catch (...) {
                job.fail(std::current_exception());
            }
        });
        // Consumes chunks from the channel while segmentation is still producing them.
        std::jthread embeddingWorker([&] {
            try {
                const auto extractor = OfflineEmbeddingExtractor::make(
                    models.fbankModel, models.embeddingModel, PLDATransform(models.pldaRhoModel, models.pldaPsi),
                    config_);
                const auto workerStart = Clock::now();
                auto output = extractor.extractEmbeddings(*audioSource, job.channel(), job.token());
                embeddingSeconds = secondsSince(workerStart);
                embeddings = std::move(output);
            } catch (...) {
                job.fail(std::current_exception());
            }
        });
    }
    // Both workers have joined here, and the first captured error is rethrown unchanged.
    job.rethrowFirstError();
    // Covers a run where neither worker stored an error yet a result is missing.
    if (!segmentation || !embeddings)
        throw OfflineDiarizationError::processingFailed("Offline preparation workers ended without complete results");
    logger_.debug("Segmentation completed in " + decimalText(segmentationSeconds) + "s (async)");
    logger_.debug("Embedding extraction produced " + std::to_string(embeddings->size()) + " vectors in " +
                  decimalText(embeddingSeconds) + "s (async)");

    PreparedDiarization prepared;
    prepared.audioSource = std::move(audioSource);
    prepared.segmentation = std::move(*segmentation);
    prepared.timedEmbeddings = std::move(*embeddings);
    prepared.audioLoadingSeconds = audioLoadingSeconds;
    prepared.segmentationSeconds = segmentationSeconds;
    prepared.embeddingExtractionSeconds = embeddingSeconds;
    prepared.prepareWallSeconds = secondsSince(start);
    return prepared;
}

// postProcessing is the wall time not spent in the three measured stages, clamped to 0, including
// for NaN. Example: a prepare wall time of 10 s, cluster 2 s, segmentation 4 s, embedding 5 s and
// clustering 1 s gives 2 s. The workers overlap, so segmentation plus embedding can exceed the
// wall time, and the clamp then yields 0.
PipelineTimings OfflineDiarizerManager::makeTimings(double modelCompilationSeconds, const PreparedDiarization& prepared,
                                                    double clusteringSeconds, double clusterSeconds) {
    const double segmentation = prepared.segmentationSeconds;
    const double embedding = prepared.embeddingExtractionSeconds;
    double postProcessing = prepared.prepareWallSeconds + clusterSeconds - segmentation - embedding - clusteringSeconds;
    if (!(postProcessing >= 0)) postProcessing = 0;
    return PipelineTimings(modelCompilationSeconds, prepared.audioLoadingSeconds, segmentation, embedding,
                           clusteringSeconds, postProcessing, clusteringSeconds + segmentation + embedding,
                           prepared.audioLoadingSeconds + modelCompilationSeconds + segmentation + embedding +
                               clusteringSeconds + postProcessing);
}

DiarizationResult OfflineDiarizerManager::cluster(const PreparedDiarization& prepared) const {
    if (!models_) throw OfflineDiarizationError::modelNotLoaded(modelsName);
    const auto callStart = Clock::now();
    const PLDATransform plda(models_->pldaRhoModel, models_->pldaPsi);
    const auto& embeddings = prepared.timedEmbeddings;
    if (embeddings.empty()) throw OfflineDiarizationError::noSpeechDetected();

    // features widens each embedding to double; both features and rho stay in embedding order.
    Rows features;
    Rows rho;
    for (const auto& embedding : embeddings) {
        features.emplace_back(embedding.embedding256.begin(), embedding.embedding256.end());
        rho.push_back(embedding.rho128);
    }

    const auto clusteringStart = Clock::now();
    const auto training = selectTrainingEmbeddings(embeddings);
    const Rows trainingEmbeddings = pick(features, training);
    const Rows trainingRho = pick(rho, training);
    logger_.debug("Clustering will use " + std::to_string(training.size()) + "/" + std::to_string(embeddings.size()) +
                  " embeddings (NaN filtered)");

    Labels initialClusters;
    // AHC needs at least two rows; a single row forms cluster 0 alone, and no rows leave the
    // labels empty.
    if (trainingEmbeddings.size() >= 2)
        initialClusters = AHCClustering().cluster(trainingEmbeddings, config_.clustering.threshold);
    else if (trainingEmbeddings.size() == 1)
        initialClusters = {0};

    VBxOutput vbx;
    if (!trainingRho.empty() && !initialClusters.empty()) {
        const auto& c = config_.clustering;
        std::optional<SpeakerCountConstraints> constraints;
        // Constraints are resolved only when some count was requested, and they are resolved
        // against the number of training rows.
        if (c.numSpeakers || c.minSpeakers || c.maxSpeakers)
            constraints = SpeakerCountConstraints::resolve(static_cast<std::int64_t>(trainingEmbeddings.size()),
                                                           c.numSpeakers, c.minSpeakers, c.maxSpeakers);
        const auto refined = VBxClustering(config_, plda).refine(trainingRho, initialClusters);
        vbx = VBxClustering::applyConstraints(refined, trainingEmbeddings, constraints);
    } else {
        // Without VBx, the AHC labels stand as one hard-cluster row, and the count is the largest
        // label plus one; for example, labels {0, 2, 1} give 3.
        vbx.hardClusters = {initialClusters};
        vbx.numClusters = initialClusters.empty()
                              ? 0
                              : *std::max_element(initialClusters.begin(), initialClusters.end()) + 1;
    }

    Rows centroids = computeCentroids(trainingEmbeddings, vbx, initialClusters).centroids;
    // The fallback averages all features, not only the finite training rows.
    if (centroids.empty()) centroids = computeFallbackCentroids(features);

    Labels chunkIndices;
    for (const auto& embedding : embeddings) chunkIndices.push_back(embedding.chunkIndex);
    // Constrained assignment receives the cosine scores and each embedding's chunk index.
    // Otherwise each embedding takes its nearest centroid.
    const Labels assignments =
        config_.clustering.constrainedAssignment && !vbx.wasAdjusted && centroids.size() >= 2
            ? ConstrainedClusterAssignment::assign(centroidScores(features, centroids), chunkIndices)
            : assignEmbeddings(features, centroids);
    // Cluster ids at or above the centroid count are dropped from the grid.
    const auto chunkAssignments = buildChunkAssignments(prepared.segmentation, embeddings, assignments,
                                                        static_cast<std::int64_t>(centroids.size()));
    const double clusteringSeconds = secondsSince(clusteringStart);
    if (assignments.empty())
        logger_.debug("Clustering completed in " + decimalText(clusteringSeconds) + "s with no assignments");
    else
        logger_.debug("Clustering completed in " + decimalText(clusteringSeconds) + "s with " +
                      std::to_string(centroids.size()) + " centroids (assignment histogram: " +
                      histogramText(assignments) + ")");

    OfflineReconstruction::SpanEmbedder spanEmbedder;
    // The callback holds the extractor and the audio source by shared_ptr, so it stays valid after
    // this call. Any failure inside yields no embedding rather than an error.
    if (config_.zeroVoteReembed.enabled && !centroids.empty() && prepared.audioSource) {
        auto extractor = std::make_shared<const OfflineEmbeddingExtractor>(
            OfflineEmbeddingExtractor::make(models_->fbankModel, models_->embeddingModel, plda, config_));
        spanEmbedder = [extractor, source = prepared.audioSource](double start,
                                                                  double end) -> std::optional<std::vector<float>> {
            try {
                return extractor->embedSpan(*source, start, end);
            } catch (...) {
                return std::nullopt;
            }
        };
    }
    const OfflineReconstruction reconstruction(config_, AppLogger("OfflineReconstruction"));
    DiarizationResult result;
    result.segments = reconstruction.buildSegments(prepared.segmentation, chunkAssignments, centroids, spanEmbedder);
    result.speakerDatabase = reconstruction.buildSpeakerDatabase(result.segments);

    if (const auto& path = config_.exportSettings.embeddingsPath) exportEmbeddings(embeddings, assignments, *path, logger_);
    if (config_.exposeChunkEmbeddings) result.chunkEmbeddings = buildPublicChunkEmbeddings(embeddings, assignments, logger_);

    // secondsSince(callStart) covers the whole cluster call, including reconstruction and export.
    result.timings = makeTimings(models_->compilationDuration, prepared, clusteringSeconds, secondsSince(callStart));
    return result;
}

}  // namespace tessaro
