/*
 * Slides a window over the recording, sends batches of windows to the segmentation model, and
 * decodes each frame's powerset class scores into normalized log-probabilities and 0/1 weights per
 * local speaker. process builds a one-shot Run that owns the scratch window, the growing
 * SegmentationOutput and the Diagnostics. Each batch is read, filled into a pooled array,
 * predicted, shape-checked and then decoded window by window in order. Each chunk goes to the
 * optional handler before it is appended to the output. Diagnostics gather over all frames and are
 * logged once at the end.
 */
#include "engine/Diarizer/Offline/Segmentation/OfflineSegmentationProcessor.hpp"

#include "engine/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "engine/Diarizer/Offline/Utils/VDSPOperations.hpp"
#include "engine/Shared/Download/CancellationError.hpp"
#include "engine/Shared/ZeroCopyDiarizerFeatureProvider.hpp"
#include "platform/log/StandardError.hpp"
#include "platform/log/TraceInterval.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

namespace tessaro {

using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

using Clock = std::chrono::steady_clock;

// The buckets are cumulative: a frame counts under every threshold its winning probability
// reaches, so 0.96 counts under 0.5 through 0.95.
constexpr std::array<double, 9> histogramThresholds{0.5, 0.7, 0.8, 0.9, 0.95, 0.98, 0.99, 0.995, 0.999};

// Output longer than 63 characters is cut off by snprintf.
std::string format(const char* pattern, double value) {
    std::array<char, 64> text{};
    std::snprintf(text.data(), text.size(), pattern, value);
    return text.data();
}

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A profiling line goes to standard error, and a non-empty return describes a failed write. The
// fallback logger is created once, on the first failure.
void emitProfileLog(const std::string& line) {
    const std::string failure = platform::log::StandardError::writeLine("[Profiling] " + line + "\n");
    if (failure.empty()) return;
    static const AppLogger fallback("OfflineSegmentation");
    fallback.warning("Failed to write profiling log: " + failure);
}

// Counts over every decoded frame of a run, for the closing debug lines.
struct Diagnostics {
    std::vector<double> classProbabilitySums;
    std::vector<std::int64_t> classWins;
    std::int64_t speechFrames = 0;
    double winningSum = 0;
    double winningMin = std::numeric_limits<double>::infinity();
    double winningMax = -std::numeric_limits<double>::infinity();
    double emptyClassOnSpeech = 0;
    std::array<std::int64_t, histogramThresholds.size()> histogram{};
    std::int64_t maskSpeechFrames = 0;
    std::int64_t totalFrames = 0;
    double prepareMilliseconds = 0;
    double predictionMilliseconds = 0;
    std::int64_t windows = 0;

    void add(const std::vector<float>& probabilities, std::size_t winner, std::size_t decoded, bool speech,
             float onset, std::size_t entries) {
        // Only the first min(probabilities, entries) classes are summed, and the sums grow to the
        // widest row seen.
        const std::size_t counted = std::min(probabilities.size(), entries);
        if (classProbabilitySums.size() < counted) {
            classProbabilitySums.resize(counted, 0.0);
            classWins.resize(counted, 0);
        }
        for (std::size_t c = 0; c < counted; ++c) classProbabilitySums[c] += probabilities[c];
        if (winner < counted) ++classWins[winner];
        ++totalFrames;
        // Class 0 is the empty powerset entry, so 1 minus its probability is the chance of any
        // speech. A value of 0.3 gives 0.7, which is counted when the onset is at most 0.7.
        const double empty = probabilities[0];
        if (std::clamp(1.0 - empty, 0.0, 1.0) >= onset) ++maskSpeechFrames;
        if (!speech) return;
        // decoded is the winner clamped to the powerset, so this is the winner's probability
        // unless the winner lay past the last entry.
        const double winning = decoded < probabilities.size() ? probabilities[decoded] : 0.0;
        ++speechFrames;
        winningSum += winning;
        winningMin = std::min(winningMin, winning);
        winningMax = std::max(winningMax, winning);
        emptyClassOnSpeech += empty;
        for (std::size_t t = 0; t < histogramThresholds.size(); ++t) {
            if (winning >= histogramThresholds[t]) ++histogram[t];
        }
    }

    void log(const AppLogger& logger, double frameDuration) const {
        std::int64_t counted = 0;
        for (const auto wins : classWins) counted += wins;
        // Speech here means any class other than 0, measured by argmax wins.
        if (counted > 0) {
            const std::int64_t speech = counted - classWins[0];
            logger.debug("Segmentation histogram: speechFrames=" + std::to_string(speech) +
                         " totalFrames=" + std::to_string(counted) +
                         " speechRatio=" + format("%.3f", static_cast<double>(speech) / static_cast<double>(counted)) +
                         " avgNonSpeechProb=" + format("%.3f", classProbabilitySums[0] / static_cast<double>(counted)));
        }
        if (totalFrames > 0) {
            logger.debug("Segmentation mask speech frames = " + std::to_string(maskSpeechFrames) + " / " +
                         std::to_string(totalFrames) + " (ratio=" +
                         format("%.3f", static_cast<double>(maskSpeechFrames) / static_cast<double>(totalFrames)) +
                         ", speechSeconds≈" + format("%.1f", frameDuration * static_cast<double>(maskSpeechFrames)) +
                         "s)");
        }
        if (speechFrames > 0) logSpeech(logger);
        if (windows > 0) {
            const auto perWindow = [&](double total) { return format("%.4f", total / static_cast<double>(windows)); };
            const std::string line = "Segmentation timings: windows=" + std::to_string(windows) +
                                     " prepareTotal=" + format("%.2f", prepareMilliseconds) +
                                     "ms (perWindow=" + perWindow(prepareMilliseconds) +
                                     "ms) predictionTotal=" + format("%.2f", predictionMilliseconds) +
                                     "ms (perWindow=" + perWindow(predictionMilliseconds) + "ms)";
            logger.debug(line);
            emitProfileLog(line);
        }
    }

    void logSpeech(const AppLogger& logger) const {
        const auto n = static_cast<double>(speechFrames);
        logger.debug("Winning speaker probability stats: count=" + std::to_string(speechFrames) +
                     ", avg=" + format("%.3f", winningSum / n) + ", min=" + format("%.3f", winningMin) +
                     ", max=" + format("%.3f", winningMax));
        std::string distribution = "Winning probability distribution ";
        for (std::size_t t = 0; t < histogramThresholds.size(); ++t) {
            if (t > 0) distribution += ", ";
            distribution += "≥" + format("%.3f", histogramThresholds[t]) + ":" + std::to_string(histogram[t]);
        }
        logger.debug(distribution);
        logger.debug("Empty-class probability on speech frames: avg=" + format("%.3f", emptyClassOnSpeech / n));
    }
};

// The segmentation output of one prediction, with its batch dimension made explicit.
struct BatchScores {
    // With ranked3 false, the output is [frames, classes] for a single window, and at ignores the
    // window index.
    std::shared_ptr<MLMultiArray> array;
    std::int64_t windows = 0;
    std::int64_t frames = 0;
    std::int64_t classes = 0;
    bool ranked3 = true;

    float at(std::int64_t window, std::int64_t frame, std::int64_t cls) const {
        return static_cast<float>(ranked3 ? array->valueAt({window, frame, cls}) : array->valueAt({frame, cls}));
    }
};

std::shared_ptr<MLMultiArray> outputArray(const platform::ml::MLFeatureProvider& prediction) {
    // Named outputs are tried first, then the first multiarray under any name. If there is none,
    // the error lists every output name.
    for (const char* name : {"segments", "log_probs"}) {
        const auto value = prediction.featureValue(name);
        if (value && value->multiArrayValue()) return value->multiArrayValue();
    }
    for (const auto& name : prediction.featureNames()) {
        const auto value = prediction.featureValue(name);
        if (value && value->multiArrayValue()) return value->multiArrayValue();
    }
    std::string available;
    for (const auto& name : prediction.featureNames()) available += (available.empty() ? "" : ", ") + name;
    throw OfflineDiarizationError::processingFailed(
        "Segmentation model missing expected multiarray output. Available: [" + available + "]");
}

BatchScores readScores(const platform::ml::MLFeatureProvider& prediction, std::int64_t batchWindows) {
    BatchScores scores{outputArray(prediction)};
    const auto& shape = scores.array->shape();
    if (shape.size() != 2 && shape.size() != 3) {
        throw OfflineDiarizationError::processingFailed("Unexpected segmentation output shape " +
                                                        platform::ml::shapeText(shape));
    }
    scores.ranked3 = shape.size() == 3;
    // A rank-2 output counts as one window, so it passes the batch-size check below only for a
    // batch of one.
    scores.windows = scores.ranked3 ? shape[0] : 1;
    scores.frames = shape[shape.size() - 2];
    scores.classes = shape.back();
    if (scores.classes < 1) {
        throw OfflineDiarizationError::processingFailed("Segmentation output of shape " +
                                                        platform::ml::shapeText(shape) + " has no classes");
    }
    // Windows without scores would vanish from the recording.
    if (scores.windows < batchWindows) {
        throw OfflineDiarizationError::processingFailed("Segmentation output holds " + std::to_string(scores.windows) +
                                                        " windows for a batch of " + std::to_string(batchWindows));
    }
    return scores;
}

// First maximum wins; NaN never does.
std::size_t winningClass(const std::vector<float>& row) {
    // Class 0 starts as best even if it is NaN, and any later non-NaN value replaces it. Ties keep
    // the earlier class, so [NaN, 0.2, 0.2] gives 1.
    std::size_t best = 0;
    for (std::size_t c = 1; c < row.size(); ++c) {
        if (!std::isnan(row[c]) && (std::isnan(row[best]) || row[c] > row[best])) best = c;
    }
    return best;
}

// A single segmentation pass. It holds references to the caller's source, model, config, handler,
// logger, optimizer and powerset, so it must not outlive the process call that builds it.
class Run {
public:
    Run(const AudioSampleSource& source, const platform::ml::MLModel& model, const OfflineDiarizerConfig& config,
        const OfflineSegmentationProcessor::ChunkHandler& handler, std::stop_token stop, const AppLogger& logger,
        ANEMemoryOptimizer& optimizer, const std::vector<std::vector<std::int64_t>>& powerset)
        : source_(source), model_(model), config_(config), handler_(handler), stop_(std::move(stop)),
          logger_(logger), optimizer_(optimizer), powerset_(powerset),
          total_(source.sampleCount()), window_(config.samplesPerWindow()), step_(config.samplesPerStep()),
          streaming_(static_cast<bool>(handler)) {}

    SegmentationOutput operator()() {
        // Empty audio counts as no speech, raised before any warmup or prediction.
        if (total_ < 1) throw OfflineDiarizationError::noSpeechDetected();
        logger_.debug("Offline segmentation: chunkSize=" + std::to_string(window_) +
                      ", stepSize=" + std::to_string(step_) + ", totalSamples=" + std::to_string(total_));
        scratch_.assign(static_cast<std::size_t>(window_), 0.0f);
        warmUp();
        throwIfCancelled(stop_);
        // Starts advance by step_ across batches until they reach total_, so the last windows may
        // run past the end and get zero padding. With total 100, step 40 and a large batch limit,
        // the starts are 0, 40 and 80.
        for (std::int64_t start = 0; start < total_;) {
            std::vector<std::int64_t> starts;
            for (; start < total_ && static_cast<std::int64_t>(starts.size()) < OfflineSegmentationProcessor::maxBatchWindows;
                 start += step_) {
                starts.push_back(start);
            }
            runBatch(starts);
            throwIfCancelled(stop_);
        }
        // frameDuration comes from the last batch, because runBatch overwrites it each time.
        diagnostics_.log(logger_, output_.frameDuration);
        output_.numChunks = static_cast<std::int64_t>(output_.chunkOffsets.size());
        // The speaker count is the fixed local-speaker count, whatever the model's class count.
        output_.numSpeakers = OfflineSegmentationProcessor::localSpeakers;
        return std::move(output_);
    }

private:
    void warmUp() {
        try {
            auto buffer = optimizer_.getPooledBuffer("offline_segmentation_warmup_" + std::to_string(window_),
                                                     {1, 1, window_}, MLMultiArrayDataType::float32);
            std::fill(buffer->storage<float>().begin(), buffer->storage<float>().end(), 0.0f);
            model_.prediction(ZeroCopyDiarizerFeatureProvider({{"audio", MLFeatureValue(buffer)}}));
        } catch (const std::exception& error) {
            logger_.debug(std::string("Segmentation warmup skipped due to error: ") + error.what());
        }
    }

    // Reads up to `count` samples at `position` into scratch[offset...] and zeroes what received none.
    void read(std::int64_t position, std::int64_t offset, std::int64_t count) {
        // Samples past the end are zeroed. With total 100, position 90 and count 30, 10 samples
        // are copied and 20 are zeroed; a position past the end copies nothing.
        const std::int64_t available = std::clamp<std::int64_t>(total_ - position, 0, count);
        if (available > 0) source_.copySamples(scratch_.data() + offset, position, available);
        std::fill(scratch_.begin() + offset + available, scratch_.begin() + offset + count, 0.0f);
    }

    void fillScratch(std::int64_t start, bool firstOfBatch) {
        // Within a batch, starts differ by exactly step_, so a later window reuses the last window
        // - step samples and reads only the new tail. With window 10 and step 4, the window at 4
        // shifts scratch[4..10) to [0..6) and reads samples 10..13 into [6..10). The first window
        // of each batch is read in full.
        if (firstOfBatch || step_ >= window_) {
            read(start, 0, window_);
            return;
        }
        std::copy(scratch_.begin() + step_, scratch_.end(), scratch_.begin());
        read(start + window_ - step_, window_ - step_, step_);
    }

    std::shared_ptr<MLMultiArray> fillBatch(const std::vector<std::int64_t>& starts) {
        const auto n = static_cast<std::int64_t>(starts.size());
        // The pool key includes the batch size, so a short final batch uses its own buffer.
        auto input = optimizer_.getPooledBuffer(
            "offline_segmentation_audio_" + std::to_string(n) + "_" + std::to_string(window_), {n, 1, window_},
            MLMultiArrayDataType::float32);
        float* data = input->storage<float>().data();
        for (std::int64_t i = 0; i < n; ++i) {
            fillScratch(starts[static_cast<std::size_t>(i)], i == 0);
            // Rows are placed by strides()[0], so padding between rows in the pooled array is left
            // untouched.
            std::copy(scratch_.begin(), scratch_.end(), data + i * input->strides()[0]);
        }
        return input;
    }

    void runBatch(const std::vector<std::int64_t>& starts) {
        const auto prepareStart = Clock::now();
        const auto input = fillBatch(starts);
        diagnostics_.prepareMilliseconds += millisecondsSince(prepareStart);

        // Cancellation is checked after the batch is filled and before the costly prediction.
        throwIfCancelled(stop_);
        const auto predictionStart = Clock::now();
        const auto prediction = [&] {
            PLATFORM_TRACE_INTERVAL(tessaro_diarization, segmentation_model_prediction, "Segmentation Model Prediction");
            return model_.prediction(ZeroCopyDiarizerFeatureProvider({{"audio", MLFeatureValue(input)}}));
        }();
        diagnostics_.predictionMilliseconds += millisecondsSince(predictionStart);

        const BatchScores scores = readScores(*prediction, static_cast<std::int64_t>(starts.size()));
        // Extra classes are only logged; decoding clamps them to the last powerset entry.
        if (scores.classes > static_cast<std::int64_t>(powerset_.size())) {
            logger_.error("Segmentation model returned " + std::to_string(scores.classes) + " classes but only " +
                          std::to_string(powerset_.size()) + " powerset entries available");
        }
        // Each batch sets numFrames and sets frameDuration to the window length in seconds divided
        // by the frame count.
        output_.numFrames = scores.frames;
        output_.frameDuration = config_.segmentation.windowDurationSeconds / static_cast<double>(scores.frames);
        for (std::size_t b = 0; b < starts.size(); ++b) decodeWindow(scores, static_cast<std::int64_t>(b), starts[b]);
    }

    void decodeWindow(const BatchScores& scores, std::int64_t b, std::int64_t start) {
        // The offset in seconds is the start sample over the sample rate; start 80000 at 16000 Hz
        // gives 5.0.
        SegmentationChunk chunk{windowCounter_, static_cast<double>(start) / static_cast<double>(config_.sampleRate()),
                                output_.frameDuration, {}, {}};
        chunk.logProbs.reserve(static_cast<std::size_t>(scores.frames));
        chunk.speakerWeights.reserve(static_cast<std::size_t>(scores.frames));
        std::vector<float> row(static_cast<std::size_t>(scores.classes));
        std::vector<float> probabilities(row.size());
        for (std::int64_t f = 0; f < scores.frames; ++f) {
            for (std::int64_t c = 0; c < scores.classes; ++c) row[static_cast<std::size_t>(c)] = scores.at(b, f, c);
            const std::size_t winner = winningClass(row);
            // Subtracting the log-sum-exp turns the row into normalized log-probabilities whose
            // exponentials sum to 1. The winner was taken before this step, and the uniform shift
            // does not change it.
            const float lse = VDSPOperations::logSumExp(row);
            for (std::size_t c = 0; c < row.size(); ++c) {
                row[c] -= lse;
                probabilities[c] = std::exp(row[c]);
            }
            const std::size_t decoded = std::min(winner, powerset_.size() - 1);
            std::vector<float> weights(OfflineSegmentationProcessor::localSpeakers, 0.0f);
            for (const auto speaker : powerset_[decoded]) {
                // Indices outside the local speakers are skipped. Class 5, {0, 2}, gives weights
                // [1, 0, 1].
                if (speaker >= 0 && speaker < OfflineSegmentationProcessor::localSpeakers) {
                    weights[static_cast<std::size_t>(speaker)] = 1.0f;
                }
            }
            // A frame counts as speech when its decoded powerset entry is not empty.
            diagnostics_.add(probabilities, winner, decoded, !powerset_[decoded].empty(),
                             config_.segmentation.speechOnsetThreshold, powerset_.size());
            chunk.logProbs.push_back(row);
            chunk.speakerWeights.push_back(std::move(weights));
        }
        finishWindow(std::move(chunk));
    }

    void finishWindow(SegmentationChunk chunk) {
        // Once the handler returns stop, it is not called again, but the remaining windows are
        // still decoded and stored in the output.
        if (streaming_ && handler_(chunk) == SegmentationChunkContinuation::stop) streaming_ = false;
        if (chunk.chunkIndex == 0) logFirstWindow(chunk);
        output_.chunkOffsets.push_back(chunk.chunkOffsetSeconds);
        output_.logProbs.push_back(std::move(chunk.logProbs));
        output_.speakerWeights.push_back(std::move(chunk.speakerWeights));
        ++diagnostics_.windows;
        ++windowCounter_;
    }

    void logFirstWindow(const SegmentationChunk& chunk) const {
        // The weights are 0 or 1, so with a threshold in (0, 1] each count is the number of frames
        // in which that speaker is active.
        std::array<std::int64_t, OfflineSegmentationProcessor::localSpeakers> counts{};
        for (const auto& weights : chunk.speakerWeights) {
            for (std::size_t s = 0; s < counts.size(); ++s) {
                if (weights[s] >= config_.segmentation.speechOnsetThreshold) ++counts[s];
            }
        }
        logger_.debug("Chunk 0 speaker frame counts: [" + std::to_string(counts[0]) + ", " +
                      std::to_string(counts[1]) + ", " + std::to_string(counts[2]) + "]");
    }

    const AudioSampleSource& source_;
    const platform::ml::MLModel& model_;
    const OfflineDiarizerConfig& config_;
    const OfflineSegmentationProcessor::ChunkHandler& handler_;
    std::stop_token stop_;
    const AppLogger& logger_;
    ANEMemoryOptimizer& optimizer_;
    const std::vector<std::vector<std::int64_t>>& powerset_;
    const std::int64_t total_;
    const std::int64_t window_;
    const std::int64_t step_;
    bool streaming_;
    std::int64_t windowCounter_ = 0;
    std::vector<float> scratch_;
    SegmentationOutput output_;
    Diagnostics diagnostics_;
};

}  // namespace

// Each class index maps to a set of local speakers: 0 is silence, 1 to 3 are single speakers, 4 to
// 6 are pairs, and 7 is all three.
OfflineSegmentationProcessor::OfflineSegmentationProcessor()
    : logger_("OfflineSegmentation"),
      memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()),
      powerset_{{}, {0}, {1}, {2}, {0, 1}, {0, 2}, {1, 2}, {0, 1, 2}} {}

SegmentationOutput OfflineSegmentationProcessor::process(const AudioSampleSource& audioSource,
                                                         const platform::ml::MLModel& segmentationModel,
                                                         const OfflineDiarizerConfig& config,
                                                         const ChunkHandler& chunkHandler, std::stop_token stop) const {
    // A new Run per call keeps the scratch, output and diagnostics apart. Calls share only the
    // logger, the memory optimizer and the powerset.
    return Run(audioSource, segmentationModel, config, chunkHandler, std::move(stop), logger_, *memoryOptimizer_,
               powerset_)();
}

}  // namespace tessaro
