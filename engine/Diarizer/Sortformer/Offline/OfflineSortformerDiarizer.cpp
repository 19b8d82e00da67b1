/*
 * Diarizes a whole recording with the offline Sortformer model. The audio is resampled to the
 * model rate when needed and turned into a flat time-major mel spectrogram. That spectrogram is
 * cut into overlapping windows for the loaded models to score. The per-window speaker
 * probabilities are stitched into one frame-by-speaker array that backs the returned timeline.
 * models_ is read and replaced only under lock_. Audio that is empty or yields no mel frame gives
 * an empty timeline.
 */
#include "engine/Diarizer/Sortformer/Offline/OfflineSortformerDiarizer.hpp"

#include <algorithm>
#include <string>

#include "engine/Diarizer/Sortformer/Offline/SortformerSpeakerStitcher.hpp"
#include "engine/Diarizer/Sortformer/SortformerError.hpp"
#include "engine/Shared/AudioConverter.hpp"
#include "engine/Shared/LoggerCategories.hpp"

namespace tessaro {
namespace {

// The speaker count and frame duration are overwritten even when the caller supplies a config.
// This keeps the timeline grid matching the model's output layout.
DiarizerTimelineConfig onModelGrid(std::optional<DiarizerTimelineConfig> given, const OfflineSortformerConfig& config) {
    const auto speakers = static_cast<int>(OfflineSortformerConfig::numSpeakers);
    DiarizerTimelineConfig timeline =
        given.value_or(DiarizerTimelineConfig::defaultConfig(speakers, config.frameDurationSeconds()));
    timeline.numSpeakers = speakers;
    timeline.frameDurationSeconds = config.frameDurationSeconds();
    return timeline;
}

}  // namespace

OfflineSortformerDiarizer::OfflineSortformerDiarizer(OfflineSortformerConfig config,
                                                     std::optional<DiarizerTimelineConfig> timelineConfig)
    : logger_(std::string(LoggerCategories::offlineSortformerDiarizer)),
      config_(config),
      timelineConfig_(onModelGrid(std::move(timelineConfig), config)) {}

bool OfflineSortformerDiarizer::isAvailable() const {
    // This takes the same lock as a run, so a check made during a run waits for the run to finish.
    std::lock_guard guard(lock_);
    return models_.has_value();
}

void OfflineSortformerDiarizer::initialize(const std::filesystem::path& modelPath,
                                           platform::ml::MLComputeUnits computeUnits) {
    // The model is loaded before the inner overload takes lock_. A run on the installed models
    // therefore blocks only for the final assignment.
    initialize(OfflineSortformerModels::load(config_, modelPath, computeUnits));
}

void OfflineSortformerDiarizer::initializeFromHuggingFace(platform::ml::MLComputeUnits computeUnits,
                                                          const ProgressHandler& progressHandler,
                                                          const HubTask& task) {
    // Passing std::nullopt as the cache directory makes the models use their default models
    // directory.
    initialize(OfflineSortformerModels::loadFromHuggingFace(config_, std::nullopt, computeUnits, progressHandler, task));
}

void OfflineSortformerDiarizer::initialize(const OfflineSortformerModels& models) {
    std::lock_guard guard(lock_);
    // A run in progress holds the lock, so it finishes on the old models before this replacement
    // happens.
    models_ = models;
}

std::unique_ptr<DiarizerTimeline> OfflineSortformerDiarizer::emptyTimeline() const {
    return std::make_unique<DiarizerTimeline>(timelineConfig_);
}

std::unique_ptr<DiarizerTimeline> OfflineSortformerDiarizer::processComplete(const std::filesystem::path& audioFile) {
    // The file is resampled to the model rate here, so the span overload gets no source rate and
    // skips its own conversion.
    const std::vector<float> samples =
        AudioConverter(static_cast<double>(OfflineSortformerConfig::sampleRate)).resampleAudioFile(audioFile);
    return processComplete(samples, std::nullopt);
}

std::unique_ptr<DiarizerTimeline> OfflineSortformerDiarizer::processComplete(std::span<const float> samples,
                                                                             std::optional<double> sourceSampleRate) {
    std::lock_guard guard(lock_);
    if (!models_) throw SortformerError::notInitialized();
    std::vector<float> converted;
    // Audio is resampled only when a different rate is stated; without a rate, the samples are
    // taken to be at the model rate already. converted owns the resampled buffer, and samples then
    // points into it, so converted must outlive every later use of samples.
    if (sourceSampleRate && *sourceSampleRate != static_cast<double>(OfflineSortformerConfig::sampleRate)) {
        converted = AudioConverter(static_cast<double>(OfflineSortformerConfig::sampleRate))
                        .resample(samples, *sourceSampleRate);
        samples = converted;
    }
    if (samples.empty()) return emptyTimeline();
    // The mel data is flat and time-major: frame t's bands sit at [t * melFeatures, (t + 1) *
    // melFeatures). windowPredictions slices windows on that layout.
    const auto features = melSpectrogram_.computeFlatTransposed(samples, 0.0F);
    if (features.melLength < 1) return emptyTimeline();
    return std::make_unique<DiarizerTimeline>(windowPredictions(features.mel, features.melLength), timelineConfig_,
                                              true);
}

// Every window's predictions, permuted onto the first window's speaker
// columns and averaged pairwise, in window order, where windows overlap.
std::vector<float> OfflineSortformerDiarizer::windowPredictions(const std::vector<float>& mel,
                                                                std::int64_t frames) const {
    constexpr std::int64_t N = OfflineSortformerConfig::numSpeakers;
    constexpr std::int64_t factor = OfflineSortformerConfig::subsamplingFactor;
    constexpr std::int64_t windowFrames = OfflineSortformerConfig::windowOutputFrames;
    const std::int64_t W = config_.windowMelFrames();
    // Capping the overlap at windowFrames - 1 keeps the hop at least one output frame, so the loop
    // always advances. Clamping negatives to 0 makes the hop one full window, so windows abut.
    const std::int64_t overlap = std::min(config_.overlapOutputFrames, windowFrames - 1);
    const std::int64_t overlapFloor = std::max<std::int64_t>(overlap, 0);
    const std::int64_t melStride = (windowFrames - overlapFloor) * factor;
    // T is the ceiling of frames / factor, so a partial trailing group of mel frames still yields
    // one output frame.
    const std::int64_t T = (frames + factor - 1) / factor;

    // predictions is row-major [frame][speaker]. written marks frames already filled, so the first
    // window to reach a frame stores its value and later windows average into it.
    std::vector<float> predictions(static_cast<std::size_t>(T * N), 0.0F);
    std::vector<bool> written(static_cast<std::size_t>(T), false);
    std::int64_t window = 0;
    for (std::int64_t start = 0;;) {
        const std::int64_t remaining = frames - start;
        // Only the last window can be shorter than W; runOffline zero-pads the rest of it.
        const std::int64_t valid = std::min(remaining, W);
        const std::vector<float> Y = models_->runOffline(
            std::span(mel).subspan(static_cast<std::size_t>(start * config_.melFeatures),
                                   static_cast<std::size_t>(valid * config_.melFeatures)),
            valid);
        // used counts the output frames that cover valid mel frames, capped at the window size.
        // Outputs beyond it come from padding and are ignored.
        const std::int64_t used = std::min((valid + factor - 1) / factor, windowFrames);
        if (static_cast<std::int64_t>(Y.size()) < used * N) {
            throw SortformerError::inferenceFailed("speaker_preds has " + std::to_string(Y.size()) +
                                                   " values, expected " + std::to_string(used * N));
        }
        // start advances in whole hops of (windowFrames - overlapFloor) * factor mel frames, so
        // this division is exact.
        const std::int64_t offset = start / factor;
        std::vector<std::int64_t> mapping(N);
        for (std::int64_t k = 0; k < N; ++k) mapping[static_cast<std::size_t>(k)] = k;
        // The first window fixes the speaker column order. A later window is matched against the
        // values already stored in its first compared frames, which the previous window wrote.
        if (window > 0 && overlap >= 1) {
            // compared is bounded by the output frames left in the recording, the frames this
            // window yields and the overlap. Near the end it can fall to 0, and then the identity
            // mapping is kept.
            const std::int64_t compared = std::min({T - offset, used, overlapFloor});
            if (compared >= 1) {
                mapping = SortformerSpeakerStitcher::alignment(
                    std::span(predictions).subspan(static_cast<std::size_t>(offset * N)), Y, compared, N);
            }
        }
        for (std::int64_t i = 0; i < used && offset + i < T; ++i) {
            const std::int64_t frame = offset + i;
            for (std::int64_t k = 0; k < N; ++k) {
                // mapping[k] is the stored column that this window's speaker k is written into.
                float& stored = predictions[static_cast<std::size_t>(frame * N + mapping[static_cast<std::size_t>(k)])];
                const float value = Y[static_cast<std::size_t>(i * N + k)];
                // Averaging happens pairwise, in window order. Example: 0.2 stored, then 0.6
                // arriving, gives 0.4. If a third window adds 0.8, the value becomes 0.6, so later
                // windows weigh more.
                stored = written[static_cast<std::size_t>(frame)] ? (stored + value) * 0.5F : value;
            }
            written[static_cast<std::size_t>(frame)] = true;
        }
        ++window;
        // A window shorter than W has reached the end of the input. When exactly W frames remain,
        // the loop goes on and the next check stops it.
        if (remaining < W) break;
        start += melStride;
        // This stops the loop before a window would start with no mel frames.
        if (start >= frames) break;
    }
    logger_.info("Offline diarization: " + std::to_string(window) + " window(s), " + std::to_string(T) + " frames");
    return predictions;
}

}  // namespace tessaro
