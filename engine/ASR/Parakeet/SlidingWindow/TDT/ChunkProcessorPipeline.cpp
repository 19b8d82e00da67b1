/*
 * Runs the ordinary sliding-window transcription: it plans overlapping windows over the whole
 * recording, decodes them in parallel on a pool of recognizers, merges their token lists and
 * builds the ASRResult. process chooses the window layout and start positions from the model
 * version and the configuration, or hands over to dual-decode arbitration. Pipeline::plan fixes
 * every window before any is decoded, and decodeWindows reads each window's samples and runs it on
 * a free worker. mergeWindows folds the lists together with mergeChunks, then collapses seam
 * duplicates and may repair gaps. Each window decodes from a fresh decoder state, so its tokens
 * depend only on its own audio.
 */
#include "engine/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"

#include "engine/ASR/Parakeet/SlidingWindow/TDT/ChunkSignal.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/TDT/WindowTaskGroup.hpp"
#include "engine/Shared/Download/CancellationError.hpp"
#include "platform/text/UnicodeText.hpp"

#include <algorithm>
#include <cmath>
#include <deque>

namespace tessaro {

namespace {

constexpr std::int64_t frameSamples = ChunkSignal::frameSamples;
// Every window is zero-padded up to this many samples before decoding, and the same limit is
// passed to the seam-gap repair.
constexpr std::int64_t maxModelSamples = 240000;

using Tokens = std::vector<FrameToken>;

// Called between windows and before each wait for a result.
void checkCancellation(const std::stop_token& stop) {
    if (stop.stop_requested()) throw CancellationError();
}

// Only v3-family models and tdtJa stop reading at the end of speech; with no known version,
// nothing is trimmed.
bool trimsTrailingSilence(std::optional<AsrModelVersion> version) {
    return version && (isV3Family(*version) || *version == AsrModelVersion::tdtJa);
}

// One scheduled window: what to read and how the decoder treats it.
struct WindowPlan {
    // The first sample read: start, moved back by any warm-up extension or mel context.
    std::int64_t readStart;
    std::int64_t readEnd;
    // Mel context samples read before start; actualAudioFrames leaves them out.
    std::int64_t contextSamples;
    // The unclamped end, start plus the chunk length less the extension, which may lie past
    // totalSamples.
    std::int64_t windowEnd;
    std::int64_t clampedEnd;
    bool isLastChunk;
    // Set only for windows with an extension: the global frame of start, after which the decoder
    // emits tokens.
    std::optional<std::int64_t> emitAfterFrame;
    // The frame span used at seams, from readStart when the window is extended and from start
    // otherwise, up to readEnd.
    ChunkProcessor::WindowFrames frames;
};

// Results arrive in completion order, so index places the tokens and workerIndex returns the
// worker to the free queue.
struct TaskResult {
    std::size_t index = 0;
    Tokens tokens;
    std::size_t workerIndex = 0;
};

}  // namespace

// Zips the hypothesis arrays into FrameTokens. An empty hypothesis or a zero encoder length gives
// no tokens, misaligned ids, timestamps or confidences throw, and durations default to 0 when
// their array length differs.
std::vector<FrameToken> ChunkProcessor::frameTokens(const BatchRecognizer::InferenceResult& result) {
    const TdtHypothesis& hypothesis = result.hypothesis;
    if (hypothesis.ySequence.empty() || result.encoderSequenceLength == 0) return {};
    const std::size_t count = hypothesis.ySequence.size();
    if (hypothesis.timestamps.size() != count || hypothesis.tokenConfidences.size() != count) {
        throw ASRError::processingFailed("Token, timestamp, and confidence arrays are misaligned");
    }
    const bool hasDurations = hypothesis.tokenDurations.size() == count;
    Tokens tokens;
    tokens.reserve(count);
    for (std::size_t index = 0; index < count; ++index) {
        tokens.push_back({hypothesis.ySequence[index], hypothesis.timestamps[index],
                          hypothesis.tokenConfidences[index], hasDurations ? hypothesis.tokenDurations[index] : 0});
    }
    return tokens;
}

// Splits the tokens back into parallel arrays for the recognizer's text, timing and confidence
// helpers.
ASRResult ChunkProcessor::makeResult(BatchRecognizer& recognizer, const std::vector<FrameToken>& tokens,
                                     double processingTime) const {
    std::vector<std::int64_t> ids;
    std::vector<std::int64_t> timestamps;
    std::vector<float> confidences;
    std::vector<std::int64_t> durations;
    for (const FrameToken& token : tokens) {
        ids.push_back(token.token);
        timestamps.push_back(token.timestamp);
        confidences.push_back(token.confidence);
        durations.push_back(token.duration);
    }
    ASRResult result;
    result.text = recognizer.convertTokensToText(ids);
    result.tokenTimings = recognizer.createTokenTimings(ids, timestamps, confidences, durations);
    // Text that trims to nothing counts as empty for the confidence calculation.
    const bool isEmpty = platform::text::UnicodeText::trimWhitespaceAndNewlines(result.text).empty();
    result.confidence = recognizer.calculateConfidence(static_cast<std::int64_t>(ids.size()), isEmpty, confidences);
    // The duration covers the whole recording, trimmed trailing silence included.
    result.duration = static_cast<double>(totalSamples_) / static_cast<double>(recognizer.config().sampleRate());
    result.processingTime = processingTime;
    return result;
}

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The caller's recognizer is always worker 0, and the clones vector keeps the clones alive while
// the pool holds raw pointers. If any clone fails, every clone is dropped and the pool shrinks to
// the one recognizer.
std::vector<BatchRecognizer*> makeWorkerPool(BatchRecognizer& recognizer, std::int64_t count,
                                             std::vector<std::shared_ptr<BatchRecognizer>>& clones,
                                             const AppLogger& logger) {
    std::vector<BatchRecognizer*> pool{&recognizer};
    for (std::int64_t slot = 1; slot < count; ++slot) {
        std::shared_ptr<BatchRecognizer> clone = recognizer.makeWorkerClone();
        if (!clone) {
            clones.clear();
            return {&recognizer};
        }
        clones.push_back(clone);
        pool.push_back(clone.get());
    }
    // Reached only when every requested clone was made.
    if (count > 1) logger.debug("ChunkProcessor using worker pool of size " + std::to_string(count));
    return pool;
}

}  // namespace

// The steps of the ordinary pipeline.
struct ChunkProcessor::Pipeline {
    // The windows, decided before any is decoded.
    static std::vector<WindowPlan> plan(const ChunkProcessor& processor, const ChunkLayout& layout,
                                        const std::vector<ChunkStartDecision>& starts, bool trimming,
                                        std::int64_t speechEnd) {
        const std::int64_t total = processor.totalSamples();
        std::vector<WindowPlan> windows;
        // The first window uses the first decided start, or a default-constructed decision when
        // there are none.
        ChunkStartDecision current = starts.empty() ? ChunkStartDecision{} : starts.front();
        while (current.start < total) {
            const std::int64_t start = current.start;
            const bool later = !windows.empty();
            // Only windows after the first take a warm-up prefix, and the prefix never exceeds
            // start.
            std::int64_t extension = later && current.useWarmupPrefix ? std::min(start, layout.warmupPrefixSamples) : 0;
            // When trimming is on and this window would reach the end, it is extended backwards so
            // that the remaining speech fills a whole chunk. The fill is the shortfall rounded
            // down to whole frames and capped at start rounded down to whole frames.
            if (trimming && start + std::max(layout.chunkSamples - extension, frameSamples) >= total && start > 0) {
                const std::int64_t remaining = std::min(total, speechEnd) - start;
                if (remaining > 0) {
                    const std::int64_t fill = (layout.chunkSamples - remaining) / frameSamples * frameSamples;
                    if (fill >= 1) extension = std::max(extension, std::min(fill, start / frameSamples * frameSamples));
                }
            }
            // The extension shortens the window's end by the same amount, so the window never
            // grows, and it is never shorter than one frame.
            const std::int64_t windowEnd = start + std::max(layout.chunkSamples - extension, frameSamples);
            const std::int64_t clampedEnd = std::min(windowEnd, total);
            // Stops when nothing of the recording is left from this start.
            if (start >= clampedEnd) break;
            // Only the window that reaches the end stops at speechEnd; earlier windows read
            // through silence.
            const std::int64_t readEnd = trimming && windowEnd >= total ? std::min(speechEnd, clampedEnd) : clampedEnd;
            // Stops when speech ended before this start.
            if (start >= readEnd) break;
            // Mel context is read only for later windows without an extension, because an
            // extension already supplies the earlier audio.
            const std::int64_t context = extension == 0 && later ? layout.melContextSamples : 0;
            const std::int64_t readStart = start - std::max(extension, context);
            windows.push_back({
                .readStart = readStart,
                .readEnd = readEnd,
                .contextSamples = context,
                .windowEnd = windowEnd,
                .clampedEnd = clampedEnd,
                .isLastChunk = windowEnd >= total,
                .emitAfterFrame = extension > 0 ? std::optional<std::int64_t>(start / frameSamples) : std::nullopt,
                .frames = {(extension > 0 ? readStart : start) / frameSamples, readEnd / frameSamples},
            });
            // A window that reaches the end is the final one.
            if (windowEnd >= total) break;
            // The next start comes from the decided list while it lasts; after that, starts
            // advance by the stride with no warm-up.
            current = windows.size() < starts.size() ? starts[windows.size()]
                                                      : ChunkStartDecision{start + layout.strideSamples, false};
        }
        // The window that holds the end of the speech flushes its tail even
        // when trailing silence kept it from reaching the recording's end.
        if (!windows.empty()) windows.back().isLastChunk = true;
        return windows;
    }

    // One window task: a fresh decoder state, the window padded to the model
    // window, and the worker's decode with its empty-decode recovery.
    static Tokens decodeWindow(BatchRecognizer& worker, const WindowPlan& window, std::vector<float>& samples,
                               std::int64_t decoderLayers, std::optional<Language> language, std::stop_token stop) {
        // A new state per window means that nothing carries across windows or workers.
        TdtDecoderState state = TdtDecoderState::make(decoderLayers);
        const auto count = static_cast<std::int64_t>(samples.size());
        // Short reads are zero-padded, and originalLength keeps the true count.
        if (count < maxModelSamples) samples.resize(static_cast<std::size_t>(maxModelSamples), 0.0f);
        // actualAudioFrames counts only non-context samples, rounded up to whole frames; a window
        // gated by emitAfterFrame also has its initial time index set to 0.
        const BatchRecognizer::WindowInference inference{
            .samples = samples,
            .originalLength = count,
            .actualAudioFrames = (count - window.contextSamples + frameSamples - 1) / frameSamples,
            .contextFrameAdjustment = window.contextSamples / frameSamples,
            .isLastChunk = window.isLastChunk,
            // Frame 0 of the window is the first sample read, context included.
            .globalFrameOffset = window.readStart / frameSamples,
            .language = language,
            .emitTokensAfterGlobalFrame = window.emitAfterFrame,
            .initialTimeIndexOverride =
                window.emitAfterFrame ? std::optional<std::int64_t>(0) : std::optional<std::int64_t>(),
        };
        return frameTokens(worker.executeMLInferenceWithTimings(inference, state, std::move(stop)));
    }

    // Decodes the windows on the pool, at most one per worker at a time, the
    // workers reused first in first out. An error or a cancellation stops
    // every task before it leaves. The lists come back in window order.
    static std::vector<Tokens> decodeWindows(const ChunkProcessor& processor, const std::vector<BatchRecognizer*>& pool,
                                             const std::vector<WindowPlan>& windows, std::int64_t decoderLayers,
                                             std::optional<Language> language, const ProgressHandler& progressHandler,
                                             const std::stop_token& stop) {
        std::vector<Tokens> lists(windows.size());
        // lists is indexed by window, so storing each result as it arrives leaves the lists in
        // window order.
        WindowTaskGroup<TaskResult> group(pool.size(), stop);
        std::deque<std::size_t> freeWorkers;
        for (std::size_t index = 0; index < pool.size(); ++index) freeWorkers.push_back(index);
        std::size_t inFlight = 0;
        // Waits for one finished task, stores its tokens and frees its worker.
        const auto collectNextResult = [&] {
            TaskResult result = group.next();
            lists[result.index] = std::move(result.tokens);
            freeWorkers.push_back(result.workerIndex);
            --inFlight;
        };
        try {
            for (std::size_t index = 0; index < windows.size(); ++index) {
                const WindowPlan& window = windows[index];
                checkCancellation(stop);
                // The samples are held in a shared_ptr and the window is captured by value, so the
                // task does not depend on this loop iteration's locals.
                auto samples = std::make_shared<std::vector<float>>();
                ChunkSignal::read(processor.sampleSource(), window.readStart, window.readEnd - window.readStart,
                                  *samples);
                // freeWorkers is never empty here, because after each add one result is collected
                // as soon as every worker is busy.
                const std::size_t workerIndex = freeWorkers.front();
                freeWorkers.pop_front();
                BatchRecognizer& worker = *pool[workerIndex];
                group.add([&worker, window, samples, index, workerIndex, decoderLayers, language](std::stop_token token) {
                    return TaskResult{index, decodeWindow(worker, window, *samples, decoderLayers, language, token),
                                      workerIndex};
                });
                ++inFlight;
                reportProgress(progressHandler, window, processor.totalSamples());
                if (freeWorkers.empty()) collectNextResult();
            }
            // Drains the tasks that are still running.
            while (inFlight > 0) {
                checkCancellation(stop);
                collectNextResult();
            }
        } catch (...) {
            group.cancelAll();
            throw;
        }
        return lists;
    }

    // Progress is reported as each window is scheduled, never for the last one.
    static void reportProgress(const ProgressHandler& progressHandler, const WindowPlan& window,
                               std::int64_t totalSamples) {
        // Nothing is reported without a handler or for a window reaching the end.
        if (!progressHandler || window.windowEnd >= totalSamples) return;
        const double fraction = static_cast<double>(window.clampedEnd) / static_cast<double>(totalSamples);
        // The fraction is clampedEnd over the total, capped at 1, and replaced by 0 when it is not
        // finite or not positive, as with a zero total.
        progressHandler(std::isfinite(fraction) && fraction > 0 ? std::min(fraction, 1.0) : 0.0);
    }

    // Folds the window lists in window order, then removes seam duplicates
    // and repairs gaps that hold speech.
    static Tokens mergeWindows(const ChunkProcessor& processor, BatchRecognizer& recognizer, const ASRConfig& config,
                               const std::vector<WindowPlan>& windows, std::vector<Tokens>& lists,
                               std::int64_t decoderLayers, std::optional<Language> language,
                               const std::stop_token& stop) {
        const Vocabulary vocabulary = recognizer.vocabulary();
        const SpliceSafeIds spliceSafe = spliceSafeTokenIds(vocabulary);
        const CaseVariantIds caseVariants = caseVariantCanonicalIds(vocabulary);
        // lists.front() is moved out, so lists is consumed; the caller passes at least two lists.
        Tokens merged = std::move(lists.front());
        std::vector<std::int64_t> seamFrames;
        for (std::size_t index = 1; index < windows.size(); ++index) {
            std::optional<SeamWindows> seam;
            // Seam windows are passed only when realignment is configured; otherwise mergeChunks
            // keeps the earlier window's timing for matched tokens and leaves gap tokens
            // unclamped.
            if (config.seamTimingRealignment()) seam = SeamWindows{windows[index - 1].frames, windows[index].frames};
            merged = processor.mergeChunks(merged, lists[index], spliceSafe, caseVariants, seam);
            // Each seam is recorded at the later window's decode start frame, for the nearness
            // test in collapseSeamWordDuplicates.
            seamFrames.push_back(windows[index].frames.decodeStart);
        }
        // Timestamps are made non-decreasing before duplicate words are collapsed.
        Tokens tokens =
            processor.collapseSeamWordDuplicates(enforceMonotonicTimestamps(std::move(merged)), vocabulary, seamFrames);
        // Repair needs at least two tokens, since it works on the gaps between neighbours.
        if (tokens.size() > 1 && config.seamGapRepair()) {
            tokens = processor.repairSeamGaps(std::move(tokens), recognizer, decoderLayers, maxModelSamples,
                                              config.seamGapRepairMinGapSeconds(),
                                              processor.adaptiveSpeechRmsThreshold(), spliceSafeTokenIds(vocabulary),
                                              vocabulary, language, stop);
        }
        return tokens;
    }
};

ASRResult ChunkProcessor::process(BatchRecognizer& recognizer, std::chrono::steady_clock::time_point startTime,
                                  const ProgressHandler& progressHandler, std::optional<Language> language,
                                  std::stop_token stop) const {
    const ASRConfig config = recognizer.config();
    // A configured concurrency below 1 still gives one worker.
    const std::int64_t poolSize = std::max<std::int64_t>(1, config.parallelChunkConcurrency());
    std::vector<std::shared_ptr<BatchRecognizer>> clones;
    const std::vector<BatchRecognizer*> pool = makeWorkerPool(recognizer, poolSize, clones, logger_);
    const std::optional<AsrModelVersion> version = recognizer.modelVersion();
    // tdtCtc110m decodes with one decoder layer, and every other version with two.
    const std::int64_t decoderLayers = version == AsrModelVersion::tdtCtc110m ? 1 : 2;
    const bool melChunkContext = recognizer.melChunkContext();
    // Dual-decode arbitration replaces this pipeline only for v3-family models without mel chunk
    // context.
    if (config.dualDecodeArbitration() && !melChunkContext && version && isV3Family(*version)) {
        return processWithDualDecodeArbitration(recognizer, pool, decoderLayers, maxModelSamples, startTime,
                                                progressHandler, language, stop);
    }

    const ChunkLayout layout = chunkLayout(melChunkContext, version);
    // Silence-aligned starts are used for v3 without mel context, or whenever the layout has a
    // warm-up prefix; otherwise the starts fall one stride apart.
    const bool silenceAligned = (version && !melChunkContext && isV3Family(*version)) || layout.warmupPrefixSamples > 0;
    const std::vector<ChunkStartDecision> starts =
        silenceAligned
            ? silenceAlignedChunkStarts(layout.chunkSamples, layout.strideSamples, layout.warmupPrefixSamples > 0)
            : regularChunkStarts(layout.strideSamples);
    const bool trimming = trimsTrailingSilence(version);
    // Without trimming, speech is taken to run to the end of the recording.
    const std::int64_t speechEnd = trimming ? speechEndSamples() : totalSamples_;
    const std::vector<WindowPlan> windows = Pipeline::plan(*this, layout, starts, trimming, speechEnd);

    std::vector<Tokens> lists = Pipeline::decodeWindows(*this, pool, windows, decoderLayers, language,
                                                        progressHandler, stop);
    Tokens tokens;
    // A single window needs no merge, only the timestamp pass.
    if (lists.size() == 1) {
        tokens = enforceMonotonicTimestamps(std::move(lists.front()));
    } else if (lists.size() > 1) {
        tokens = Pipeline::mergeWindows(*this, recognizer, config, windows, lists, decoderLayers, language, stop);
    }
    return makeResult(recognizer, tokens, secondsSince(startTime));
}

}  // namespace tessaro
