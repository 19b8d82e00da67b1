/*
 * Runs whole-recording diarization by cutting audio into fixed-size chunks and passing each
 * through segmentation, per-speaker embedding and speaker-database matching.
 * performCompleteDiarization checks the chunk plan, then calls processChunkWithSpeakerTracking for
 * each chunk. That call zero-pads the chunk into a reused buffer and reads the first segmentation
 * output as a frame-by-local-speaker activity grid. It then embeds each local speaker over its
 * solo frames and asks speakerManager for an identity. createTimedSegments and
 * createChunkEmbeddings turn the grid and identities into timed output. initialize must run first,
 * and speakerManager keeps its state across chunks and calls, so earlier audio shapes later
 * matches.
 */
#include "engine/Diarizer/DiarizerManager.hpp"

#include "engine/Shared/LoggerCategories.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>

namespace tessaro {

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string number(double value) {
    std::string text = std::to_string(value);
    text.erase(text.find_last_not_of('0') + 1);
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

// Plain L2 norm; an empty vector gives 0.
float euclideanNorm(const std::vector<float>& values) {
    float sum = 0;
    for (const float value : values) sum += value * value;
    return std::sqrt(sum);
}

// Frames where two or more local speakers talk are left out of every mask.
std::vector<std::vector<float>> soloMasks(const std::vector<std::vector<float>>& activity, std::size_t speakers) {
    // Masks are [speaker][frame], the transpose of activity's [frame][speaker], and start at zero
    // so skipped frames stay unmasked.
    std::vector<std::vector<float>> masks(speakers, std::vector<float>(activity.size(), 0.0f));
    for (std::size_t f = 0; f < activity.size(); ++f) {
        const float active = std::accumulate(activity[f].begin(), activity[f].end(), 0.0f);
        // The test is on the frame's summed activity: [1,1,0] sums to 2 and is dropped, while soft
        // values [0.9,0.9,0] sum to 1.8 and are kept.
        if (active >= 2) continue;
        for (std::size_t k = 0; k < speakers; ++k) masks[k][f] = activity[f][k];
    }
    return masks;
}

// Per-speaker total over all frames; for 0/1 activity this is the count of active frames. Each
// frame row must hold at least `speakers` values.
std::vector<float> speakerActivities(const std::vector<std::vector<float>>& activity, std::size_t speakers) {
    std::vector<float> sums(speakers, 0.0f);
    for (const auto& frame : activity) {
        for (std::size_t k = 0; k < speakers; ++k) sums[k] += frame[k];
    }
    return sums;
}

}  // namespace

// Reads the parameter rather than config_, because speakerManager is declared before config_ and
// so is built first. With clusteringThreshold 0.7 the two scaled thresholds are 0.84 and 0.56.
DiarizerManager::DiarizerManager(DiarizerConfig config)
    : speakerManager(config.clusteringThreshold * 1.2f, config.clusteringThreshold * 0.8f, config.minSpeechDuration,
                     config.minEmbeddingUpdateDuration),
      logger_(std::string(LoggerCategories::diarizerManager)),
      config_(config) {}

std::shared_ptr<const platform::ml::MLModel> DiarizerManager::segmentationModel() const {
    return models_ ? models_->segmentationModel : nullptr;
}

void DiarizerManager::initialize(DiarizerModels models) {
    logger_.info("Initializing diarization system");
    // The extractor must be built before the move below, which leaves `models` emptied.
    embeddingExtractor = std::make_shared<EmbeddingExtractor>(models.embeddingModel);
    logger_.info("EmbeddingExtractor initialized with embedding model");
    models_ = std::move(models);
}

void DiarizerManager::cleanup() {
    // The extractor stays, but the diarization operations check models_ and throw notInitialized.
    models_.reset();
    logger_.info("Diarization resources cleaned up");
}

void DiarizerManager::initializeKnownSpeakers(const std::vector<Speaker>& speakers) {
    speakerManager.initializeKnownSpeakers(speakers, SpeakerInitializationMode::skip, true);
}

AudioValidationResult DiarizerManager::validateAudio(std::span<const float> samples) const {
    return audioValidation_.validateAudio(samples);
}

bool DiarizerManager::validateEmbedding(std::span<const float> embedding) const {
    return audioValidation_.validateEmbedding(embedding);
}

std::vector<float> DiarizerManager::extractSpeakerEmbedding(std::span<const float> samples) {
    if (!embeddingExtractor || !models_) throw DiarizerError(DiarizerError::Case::notInitialized);
    // The frame count comes from dimension 1 of the "segments" output shape, so a shape [1, F, 3]
    // yields an all-ones mask of F frames. That single mask treats the whole clip as one speaker,
    // and only the first embedding is returned.
    const auto& outputs = models_->segmentationModel->modelDescription().outputDescriptionsByName;
    const auto segments = outputs.find("segments");
    if (segments == outputs.end() || !segments->second.multiArrayConstraint ||
        segments->second.multiArrayConstraint->shape.size() < 2 ||
        segments->second.multiArrayConstraint->shape[1] < 1) {
        throw DiarizerError::processingFailed("Cannot determine segmentation frame count from model output shape");
    }
    const auto frames = static_cast<std::size_t>(segments->second.multiArrayConstraint->shape[1]);
    auto embeddings = embeddingExtractor->getEmbeddings(samples, {std::vector<float>(frames, 1.0f)}, 10.0f);
    if (embeddings.empty()) throw DiarizerError(DiarizerError::Case::embeddingExtractionFailed);
    return std::move(embeddings.front());
}

DiarizerManager::ChunkPlan DiarizerManager::planChunks(std::int64_t sampleRate) const {
    if (sampleRate != modelSampleRate) {
        throw DiarizerError::processingFailed("Sample rate " + std::to_string(sampleRate) +
                                              " Hz is not supported; the models take 16000 Hz");
    }
    // Durations are rounded to whole seconds before conversion: 9.6 s becomes 10 s, or 160000
    // samples, and a 2.4 s overlap becomes 2 s, or 32000 samples, for a step of 128000.
    const double chunkSeconds = std::round(static_cast<double>(config_.chunkDuration));
    const double overlapSeconds = std::round(static_cast<double>(config_.chunkOverlap));
    // Any magnitude above INT64_MAX / sampleRate would overflow the multiplications below. NaN
    // survives std::round and fails the isfinite test.
    const double limit = static_cast<double>(std::numeric_limits<std::int64_t>::max() / sampleRate);
    if (!std::isfinite(chunkSeconds) || !std::isfinite(overlapSeconds) || std::abs(chunkSeconds) > limit ||
        std::abs(overlapSeconds) > limit) {
        throw DiarizerError::processingFailed("Chunk duration " + number(config_.chunkDuration) + " s and overlap " +
                                              number(config_.chunkOverlap) + " s do not fit the chunk arithmetic");
    }
    const auto chunkSize = static_cast<std::int64_t>(chunkSeconds) * sampleRate;
    const auto overlap = static_cast<std::int64_t>(overlapSeconds) * sampleRate;
    // A chunk under 0.5 s rounds to 0 and is rejected here, as is anything over the model's
    // 160000-sample window.
    if (chunkSize <= 0 || chunkSize > modelWindowSamples) {
        throw DiarizerError::processingFailed("Chunks of " + number(chunkSeconds) +
                                              " s are outside the segmentation model's 1 to 10 s");
    }
    if (chunkSize - overlap <= 0) {
        throw DiarizerError::processingFailed("Chunk overlap of " + number(overlapSeconds) +
                                              " s leaves no step within chunks of " + number(chunkSeconds) + " s");
    }
    return {chunkSize, chunkSize - overlap};
}

DiarizationResult DiarizerManager::performCompleteDiarization(std::span<const float> samples,
                                                              std::int64_t sampleRate, double atTime,
                                                              const ProgressCallback& progressHandler) {
    if (!models_) throw DiarizerError(DiarizerError::Case::notInitialized);
    const ChunkPlan plan = planChunks(sampleRate);
    std::vector<float> chunkBuffer(static_cast<std::size_t>(plan.chunkSize), 0.0f);
    std::vector<TimedSpeakerSegment> segments;
    std::vector<ChunkEmbedding> chunkEmbeddings;
    ChunkTimings sums;
    const auto total = static_cast<std::int64_t>(samples.size());
    std::int64_t chunkIndex = 0;
    // Chunks start every step samples; the last may be shorter and is zero-padded later. With
    // 400000 samples and chunk and step both 160000, starts are 0, 160000 and 320000, the last
    // holding 80000 samples. Empty input runs no chunk and yields no segments.
    for (std::int64_t start = 0; start < total; start += plan.step, ++chunkIndex) {
        const auto length = std::min(plan.chunkSize, total - start);
        const double offset = atTime + static_cast<double>(start) / static_cast<double>(sampleRate);
        auto chunk = processChunkWithSpeakerTracking(
            samples.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(length)), chunkIndex, offset,
            plan.chunkSize, chunkBuffer);
        std::move(chunk.segments.begin(), chunk.segments.end(), std::back_inserter(segments));
        std::move(chunk.chunkEmbeddings.begin(), chunk.chunkEmbeddings.end(), std::back_inserter(chunkEmbeddings));
        if (progressHandler) {
            // The fraction is capped at 1: after the first of those three chunks it is 0.4, after
            // the last 1.0. The report below then sends 1.0 once more.
            progressHandler(static_cast<double>(std::min(start + plan.step, total)) / static_cast<double>(total));
        }
        sums.segmentation += chunk.timings.segmentation;
        sums.embedding += chunk.timings.embedding;
        sums.assignment += chunk.timings.assignment;
    }
    if (progressHandler) progressHandler(1.0);

    // Chunks are neither merged nor re-sorted: the stage only takes the list.
    const auto postStart = Clock::now();
    DiarizationResult result;
    result.segments = std::move(segments);
    const double postProcessing = secondsSince(postStart);

    // Chunk embeddings are built only under the same flag, so otherwise the vector here is empty.
    if (config_.exposeChunkEmbeddings) result.chunkEmbeddings = std::move(chunkEmbeddings);
    if (config_.debugMode) {
        std::map<std::string, std::vector<float>> database;
        // The snapshot holds each speaker's current embedding at the end of this call, including
        // speakers from earlier calls. The second timing is passed as 0.
        for (const auto& [id, speaker] : speakerManager.getAllSpeakers()) database[id] = speaker.currentEmbedding;
        result.speakerDatabase = std::move(database);
        result.timings = PipelineTimings(models_->compilationDuration, 0, sums.segmentation, sums.embedding,
                                         sums.assignment, postProcessing);
    }
    return result;
}

DiarizerManager::ChunkResult DiarizerManager::processChunkWithSpeakerTracking(std::span<const float> chunk,
                                                                              std::int64_t chunkIndex,
                                                                              double chunkOffset,
                                                                              std::int64_t chunkSize,
                                                                              std::vector<float>& chunkBuffer) {
    ChunkResult result;
    auto clock = Clock::now();
    // One buffer serves every chunk; it is resized only if chunkSize changed, and zeroing it pads
    // a short final chunk with silence.
    if (chunkBuffer.size() != static_cast<std::size_t>(chunkSize)) {
        chunkBuffer.assign(static_cast<std::size_t>(chunkSize), 0.0f);
    } else {
        std::fill(chunkBuffer.begin(), chunkBuffer.end(), 0.0f);
    }
    std::copy_n(chunk.begin(), std::min(chunk.size(), chunkBuffer.size()), chunkBuffer.begin());
    auto segmentation = segmentationProcessor_.getSegments(chunkBuffer, *models_->segmentationModel,
                                                           modelWindowSamples);
    // Only the first segmentation output is read. A grid with no frames gives 0 local speakers, so
    // no segment or embedding comes out.
    const Activity& activity = segmentation.segments.front();
    const std::size_t speakers = activity.empty() ? 0 : activity.front().size();
    result.timings.segmentation = secondsSince(clock);
    clock = Clock::now();

    // Checked here because the extractor is a public member a caller may clear; by then
    // segmentation has already run.
    if (!embeddingExtractor) throw DiarizerError(DiarizerError::Case::notInitialized);
    const auto embeddings =
        embeddingExtractor->getEmbeddings(chunkBuffer, soloMasks(activity, speakers), config_.minActiveFramesCount);
    result.timings.embedding = secondsSince(clock);
    clock = Clock::now();

    const auto activities = speakerActivities(activity, speakers);
    const auto speakerIds = assignSpeakers(embeddings, activities);
    result.timings.assignment = secondsSince(clock);

    result.segments = createTimedSegments(activity, chunkOffset, embeddings, speakerIds, activities);
    if (config_.exposeChunkEmbeddings) {
        result.chunkEmbeddings = createChunkEmbeddings(activity, chunkIndex, chunkOffset, embeddings, speakerIds);
    }
    return result;
}

std::vector<std::string> DiarizerManager::assignSpeakers(const std::vector<std::vector<float>>& embeddings,
                                                         const std::vector<float>& activities) {
    // An empty id marks a local speaker with no identity; later stages skip those.
    std::vector<std::string> ids(activities.size());
    for (std::size_t k = 0; k < activities.size() && k < embeddings.size(); ++k) {
        // Written as a negated > so a NaN activity sum is also skipped; a sum exactly at
        // minActiveFramesCount gets no id.
        if (!(activities[k] > config_.minActiveFramesCount) || !audioValidation_.validateEmbedding(embeddings[k])) {
            continue;
        }
        // Speech time is the activity sum times the frame step: 200 frames give 200 × 0.016875 =
        // 3.375 s.
        const auto speechDuration = static_cast<float>(static_cast<double>(activities[k]) * frameStepSeconds);
        if (const auto speaker = speakerManager.assignSpeaker(embeddings[k], speechDuration)) ids[k] = speaker->id();
    }
    return ids;
}

std::vector<TimedSpeakerSegment> DiarizerManager::createTimedSegments(
    const Activity& activity, double chunkOffset, const std::vector<std::vector<float>>& embeddings,
    const std::vector<std::string>& speakerIds, const std::vector<float>& activities) const {
    std::vector<TimedSpeakerSegment> segments;
    const auto emit = [&](std::size_t k, std::size_t begin, std::size_t end) {
        // Speakers that passed the >= test below but got no id in assignSpeakers stop here.
        if (speakerIds[k].empty() || k >= embeddings.size()) return;
        const double start = chunkOffset + static_cast<double>(begin) * frameStepSeconds;
        // `end` is exclusive: frames 100 to 160 at offset 10 s give 11.6875 s to 12.7 s, 1.0125 s
        // long.
        const double stop = chunkOffset + static_cast<double>(end) * frameStepSeconds;
        if (static_cast<float>(stop - start) < config_.minSpeechDuration) return;
        // Uses the chunk-wide activity sum over this run's length, scaled by the embedding norm
        // over 10 capped at 1. A sum of 60 over a 60-frame run with norm 5 gives 0.5.
        const float quality = activities[k] / static_cast<float>(end - begin) *
                              std::min(euclideanNorm(embeddings[k]) / 10.0f, 1.0f);
        segments.emplace_back(speakerIds[k], embeddings[k], static_cast<float>(start), static_cast<float>(stop),
                              quality);
    };
    for (std::size_t k = 0; k < activities.size(); ++k) {
        if (activities[k] < config_.minActiveFramesCount) continue;
        bool inSegment = false;
        std::size_t begin = 0;
        for (std::size_t f = 0; f < activity.size(); ++f) {
            const float value = activity[f][k];
            // A NaN frame neither starts nor ends a run, so a run continues across it.
            if (std::isnan(value)) continue;
            bool othersActive = false;
            for (std::size_t j = 0; j < activity[f].size(); ++j) othersActive |= j != k && activity[f][j] > 0.3f;
            // Hysteresis on overlap: a speaker needs above 0.3 alone, but only above 0.15 when
            // another speaker in the frame is above 0.3.
            if (value > (othersActive ? 0.15f : 0.3f)) {
                if (!inSegment) begin = f;
                inSegment = true;
            } else if (inSegment) {
                emit(k, begin, f);
                inSegment = false;
            }
        }
        if (inSegment) emit(k, begin, activity.size());
    }
    // Sorting is only within this chunk; stable, so equal starts keep speaker order.
    std::stable_sort(segments.begin(), segments.end(), [](const auto& a, const auto& b) {
        return a.startTimeSeconds < b.startTimeSeconds;
    });
    return segments;
}

std::vector<ChunkEmbedding> DiarizerManager::createChunkEmbeddings(const Activity& activity, std::int64_t chunkIndex,
                                                                   double chunkOffset,
                                                                   const std::vector<std::vector<float>>& embeddings,
                                                                   const std::vector<std::string>& speakerIds) const {
    std::vector<ChunkEmbedding> result;
    for (std::size_t k = 0; k < speakerIds.size() && k < embeddings.size(); ++k) {
        if (speakerIds[k].empty()) continue;
        // The span runs from the first to the last frame with positive activity, gaps included.
        // NaN fails the > 0 test.
        std::optional<std::size_t> first, last;
        for (std::size_t f = 0; f < activity.size(); ++f) {
            if (!(activity[f][k] > 0)) continue;
            if (!first) first = f;
            last = f;
        }
        if (!first) continue;
        // Frames 10 to 49 at offset 0 give 0.16875 s to 0.84375 s, because the end is taken at
        // last + 1.
        result.push_back({speakerIds[k], chunkIndex, static_cast<std::int64_t>(k),
                          chunkOffset + static_cast<double>(*first) * frameStepSeconds,
                          chunkOffset + static_cast<double>(*last + 1) * frameStepSeconds, embeddings[k], {}});
    }
    return result;
}

}  // namespace tessaro
