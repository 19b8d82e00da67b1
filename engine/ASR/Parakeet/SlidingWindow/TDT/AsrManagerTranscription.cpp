// Transcription entry points: files, buffers and samples, the single-window
// and chunked paths, and the sliding-window chunk of the streaming recognisers.
#include "engine/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"

#include "engine/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"
#include "engine/Shared/ASRConstants.hpp"
#include "engine/Shared/AudioSourceFactory.hpp"
#include "platform/audio/AudioFile.hpp"
#include "platform/audio/PcmBuffer.hpp"
#include "platform/text/UnicodeText.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace tessaro {

namespace {

// One model window in samples. Shorter inputs are zero-padded to it, longer ones go through
// ChunkProcessor, and only inputs longer than it get progress reporting.
constexpr std::int64_t windowSamples = 240000;
constexpr std::int64_t melContextSamples = 1280;
// Passed, together with melContextSamples, to every ChunkProcessor built in this file.
constexpr double overlapSeconds = 2.0;
// How many frames before the seam boundary a restarted decoder may begin emitting; the same value
// is passed to seam reconciliation.
constexpr std::int64_t seamJitterFrames = 5;
// The largest frame gap at which tokens from two windows still count as the same token.
constexpr std::int64_t seamFrameTolerance = 10;
// The longest suffix/prefix overlap the duplicate removal tries.
constexpr std::int64_t duplicateMaxOverlap = 12;

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Window-local frames plus the offset give global frames, so {3, 7} with offset 400 becomes {403,
// 407}.
std::vector<std::int64_t> shifted(const std::vector<std::int64_t>& frames, std::int64_t offset) {
    std::vector<std::int64_t> result;
    result.reserve(frames.size());
    for (std::int64_t frame : frames) result.push_back(frame + offset);
    return result;
}

template <class T>
void dropFront(std::vector<T>& values, std::int64_t count) {
    // A negative count removes nothing, and a count beyond the size empties the vector.
    const auto removed = std::min<std::int64_t>(std::max<std::int64_t>(count, 0), static_cast<std::int64_t>(values.size()));
    values.erase(values.begin(), values.begin() + removed);
}

ChunkProcessor makeChunkProcessor(std::shared_ptr<const AudioSampleSource> source, std::int64_t totalSamples) {
    return ChunkProcessor(std::move(source), totalSamples, AppLogger("ChunkProcessor"), overlapSeconds,
                          melContextSamples, 0);
}

// Where the sliding window restarts: the frame where the previous window's
// trailing word starts (known word) or its last frame.
struct SeamBoundary {
    // Global frame at which the seam boundary sits.
    std::int64_t frame = 0;
    // Index into the previous tokens where their trailing word starts; set only when that word was
    // found.
    std::optional<std::size_t> trailingWordStart;
};

}  // namespace

template <class Transcription>
ASRResult AsrManager::withProgress(std::int64_t sampleCount, Transcription&& transcription) {
    // Only inputs longer than one window open a progress session. It is finished on success, or
    // failed with the exception, which is then rethrown.
    const bool reports = sampleCount > windowSamples;
    if (reports) progressEmitter_->ensureSession();
    try {
        ASRResult result = transcription();
        if (reports) progressEmitter_->finishSession();
        return result;
    } catch (...) {
        if (reports) progressEmitter_->failSession(std::current_exception());
        throw;
    }
}

// The public entry points take operationMutex_; the Unlocked and sample paths they call assume it
// is already held.
ASRResult AsrManager::transcribe(const std::filesystem::path& file, TdtDecoderState& decoderState,
                                 std::optional<Language> language, std::stop_token stop) {
    const std::lock_guard operation(operationMutex_);
    // Without streaming, the whole file is resampled in memory.
    if (!config_.streamingEnabled()) {
        return transcribeSamples(audioConverter_.resampleAudioFile(file), decoderState, language, std::move(stop));
    }
    const auto audioFile = platform::audio::AudioFile::open(file);
    // Estimated sample count after resampling, rounded up. For example, 441000 frames at 44100 Hz
    // resampled to 16000 Hz gives 160000 samples.
    const double estimate = std::ceil(static_cast<double>(config_.sampleRate()) /
                                      audioFile->processingFormat().sampleRate *
                                      static_cast<double>(audioFile->length()));
    // Above the streaming threshold, the file is read through a disk-backed source instead of
    // being resampled in memory.
    if (estimate > static_cast<double>(config_.streamingThreshold())) {
        return transcribeDiskBackedUnlocked(file, language, std::move(stop));
    }
    return transcribeSamples(audioConverter_.resampleAudioFile(*audioFile), decoderState, language, std::move(stop));
}

ASRResult AsrManager::transcribe(const platform::audio::PcmBuffer& buffer, TdtDecoderState& decoderState,
                                 std::optional<Language> language, std::stop_token stop) {
    const std::lock_guard operation(operationMutex_);
    return transcribeSamples(audioConverter_.resampleBuffer(buffer), decoderState, language, std::move(stop));
}

ASRResult AsrManager::transcribe(std::vector<float> samples, TdtDecoderState& decoderState,
                                 std::optional<Language> language, std::stop_token stop) {
    const std::lock_guard operation(operationMutex_);
    return transcribeSamples(std::move(samples), decoderState, language, std::move(stop));
}

// The decoder state argument is not used on this path.
ASRResult AsrManager::transcribeDiskBacked(const std::filesystem::path& file, TdtDecoderState&,
                                           std::optional<Language> language, std::stop_token stop) {
    const std::lock_guard operation(operationMutex_);
    return transcribeDiskBackedUnlocked(file, language, std::move(stop));
}

ASRResult AsrManager::transcribeSamples(std::vector<float> samples, TdtDecoderState& decoderState,
                                        std::optional<Language> language, std::stop_token stop) {
    // The count is taken before samples is moved inside the lambda.
    const auto count = static_cast<std::int64_t>(samples.size());
    return withProgress(count, [&] {
        return transcribeWithStateUnlocked(std::move(samples), decoderState, language, std::move(stop));
    });
}

ASRResult AsrManager::transcribeDiskBackedUnlocked(const std::filesystem::path& file,
                                                   std::optional<Language> language, std::stop_token stop) {
    // Availability is checked before the temporary source is created.
    if (!isAvailable()) throw ASRError::notInitialized();
    const auto start = std::chrono::steady_clock::now();
    const auto source = std::make_shared<const DiskBackedAudioSampleSource>(
        AudioSourceFactory().makeDiskBackedSource(file, config_.sampleRate()).source);
    // The temporary file goes in every outcome.
    const struct Cleanup {
        const DiskBackedAudioSampleSource& source;
        ~Cleanup() { source.cleanup(); }
    } cleanup{*source};
    const std::int64_t count = source->sampleCount();
    // Audio that is too short throws after the source exists, so its cleanup still runs.
    if (count < ASRConstants::minimumRequiredSamples(config_.sampleRate())) throw ASRError::invalidAudioData();
    return withProgress(count, [&] {
        const ChunkProcessor processor = makeChunkProcessor(source, count);
        const auto emitter = progressEmitter_;
        return processor.process(
            *this, start, [&emitter](double fraction) { emitter->report(fraction); }, language, std::move(stop));
    });
}

ASRResult AsrManager::transcribeWithState(std::vector<float> samples, TdtDecoderState& decoderState,
                                          std::optional<Language> language, std::stop_token stop) {
    const std::lock_guard operation(operationMutex_);
    return transcribeWithStateUnlocked(std::move(samples), decoderState, language, std::move(stop));
}

ASRResult AsrManager::transcribeWithStateUnlocked(std::vector<float> samples, TdtDecoderState& decoderState,
                                                  std::optional<Language> language, std::stop_token stop) {
    if (!isAvailable()) throw ASRError::notInitialized();
    const auto count = static_cast<std::int64_t>(samples.size());
    if (count < ASRConstants::minimumRequiredSamples(config_.sampleRate())) throw ASRError::invalidAudioData();
    const auto start = std::chrono::steady_clock::now();

    // Long inputs go to ChunkProcessor. No progress session is opened here; transcribeSamples
    // wraps this call when progress is wanted.
    if (count > windowSamples) {
        const ChunkProcessor processor =
            makeChunkProcessor(std::make_shared<const ArrayAudioSampleSource>(std::move(samples)), count);
        const auto emitter = progressEmitter_;
        return processor.process(
            *this, start, [&emitter](double fraction) { emitter->report(fraction); }, language, std::move(stop));
    }

    // On the short path the audio is frame-aligned and zero-padded to a full window.
    // originalLength carries frameAlignedLength so the padding is not treated as audio.
    FrameAlignedAudio window = frameAlignedAudio(std::move(samples), true);
    window.samples.resize(static_cast<std::size_t>(windowSamples), 0.0f);
    const WindowInference inference{
        .samples = window.samples,
        .originalLength = window.frameAlignedLength,
        .actualAudioFrames = std::nullopt,
        .contextFrameAdjustment = 0,
        .isLastChunk = true,
        .globalFrameOffset = 0,
        .language = language,
        .emitTokensAfterGlobalFrame = std::nullopt,
        .initialTimeIndexOverride = std::nullopt,
    };
    // A single window is decoded as the last chunk, with no frame offset and no emission limit.
    const TdtHypothesis hypothesis = executeMLInferenceWithTimings(inference, decoderState, std::move(stop)).hypothesis;
    ASRResult result;
    result.processingTime = secondsSince(start);
    result.text = convertTokensToText(hypothesis.ySequence);
    result.tokenTimings = createTokenTimings(hypothesis.ySequence, hypothesis.timestamps, hypothesis.tokenConfidences,
                                             hypothesis.tokenDurations);
    // Whitespace-only text counts as empty, which fixes the confidence at 0.1.
    const bool isEmpty = platform::text::UnicodeText::trimWhitespaceAndNewlines(result.text).empty();
    result.confidence =
        calculateConfidence(static_cast<std::int64_t>(hypothesis.ySequence.size()), isEmpty, hypothesis.tokenConfidences);
    // The duration uses the unpadded sample count, so 80000 samples at 16000 Hz gives 5.0 s.
    result.duration = static_cast<double>(count) / static_cast<double>(config_.sampleRate());
    return result;
}

AsrManager::ChunkTranscription AsrManager::transcribeChunk(
    std::vector<float> samples, TdtDecoderState& decoderState, const std::vector<std::int64_t>& previousTokens,
    const std::optional<std::vector<std::int64_t>>& previousTokenTimestamps, std::int64_t globalFrameOffset,
    bool isLastChunk, std::optional<Language> language, std::stop_token stop) {
    const std::lock_guard operation(operationMutex_);
    // Passes whether this is the first chunk, which is when there are no previous tokens.
    FrameAlignedAudio window = frameAlignedAudio(std::move(samples), previousTokens.empty());
    // Windows are padded up to full size but are never cut when they are longer.
    if (static_cast<std::int64_t>(window.samples.size()) < windowSamples) {
        window.samples.resize(static_cast<std::size_t>(windowSamples), 0.0f);
    }

    std::optional<SeamBoundary> boundary;
    std::vector<std::string> previousPieces;
    // A boundary exists only when there are both previous tokens and previous timestamps. It
    // starts at the latest previous frame, or 0 for an empty frame list.
    if (!previousTokens.empty() && previousTokenTimestamps) {
        const auto& frames = *previousTokenTimestamps;
        const std::int64_t lastFrame = frames.empty() ? 0 : *std::max_element(frames.begin(), frames.end());
        boundary = SeamBoundary{lastFrame, std::nullopt};
        // The trailing word can be located only when there is one frame per previous token; the
        // boundary then moves to that word's first frame.
        if (frames.size() == previousTokens.size()) {
            previousPieces = pieces(previousTokens);
            if (const auto start = trailingWordStartIndex(previousPieces)) boundary = SeamBoundary{frames[*start], start};
        }
    }

    std::optional<std::int64_t> emissionLimit;
    std::optional<std::int64_t> startOverride;
    if (boundary) {
        // A fresh state that may emit only from shortly before the previous window's last word.
        decoderState = TdtDecoderState::make(decoderLayerCount());
        // The limit is window-local: a boundary frame of 520, an offset of 400 and a jitter of 5
        // give 115. It never goes below 0.
        emissionLimit = std::max<std::int64_t>(0, boundary->frame - globalFrameOffset - seamJitterFrames);
        startOverride = 0;
    }
    const WindowInference inference{
        .samples = window.samples,
        .originalLength = window.frameAlignedLength,
        .actualAudioFrames = std::nullopt,
        .contextFrameAdjustment = 0,
        .isLastChunk = isLastChunk,
        .globalFrameOffset = 0,
        .language = language,
        .emitTokensAfterGlobalFrame = emissionLimit,
        .initialTimeIndexOverride = startOverride,
    };
    const InferenceResult decoded = executeMLInferenceWithTimings(inference, decoderState, std::move(stop));
    const TdtHypothesis& hypothesis = decoded.hypothesis;
    // The chunk's timestamps stay window-local; they are shifted only for comparison with the
    // global previous frames.
    ChunkTranscription chunk{hypothesis.ySequence, hypothesis.timestamps, hypothesis.tokenConfidences,
                             decoded.encoderSequenceLength, 0};

    std::vector<std::int64_t> earlierTokens = previousTokens;
    std::optional<std::vector<std::int64_t>> earlierFrames = previousTokenTimestamps;
    if (boundary && boundary->trailingWordStart) {
        const auto w = *boundary->trailingWordStart;
        // Seam reconciliation gets both sides in global frames, plus the tokens the decoder
        // suppressed. It returns how many leading current tokens and trailing previous tokens to
        // drop.
        const SeamReconciliation seam = reconcileFinalWindowSeam(
            previousTokens, *previousTokenTimestamps, static_cast<std::int64_t>(w), chunk.tokens,
            shifted(chunk.timestamps, globalFrameOffset), pieces(chunk.tokens), previousPieces,
            pieces(hypothesis.suppressedTokens), shifted(hypothesis.suppressedTimestamps, globalFrameOffset),
            seamJitterFrames, seamFrameTolerance);
        dropFront(chunk.tokens, seam.droppedCurrent);
        dropFront(chunk.timestamps, seam.droppedCurrent);
        dropFront(chunk.confidences, seam.droppedCurrent);
        if (seam.droppedPrevious > 0 || seam.droppedCurrent > 0) {
            logger_.debug("Window seam: dropped " + std::to_string(seam.droppedPrevious) +
                          " trailing previous token(s), " + std::to_string(seam.droppedCurrent) +
                          " leading current token(s)");
        }
        // The deduplication below compares only against the previous tokens before the trailing
        // word, because the seam step has already handled that word.
        earlierTokens.resize(w);
        earlierFrames->resize(w);
        // Reported so the caller can drop that many trailing previous tokens.
        chunk.droppedPreviousTokens = seam.droppedPrevious;
    }

    // Current frames are offered only when previous frames exist. Otherwise both sides carry -1
    // frames and match on ids alone.
    const std::optional<std::vector<std::int64_t>> currentFrames =
        earlierFrames ? std::optional(shifted(chunk.timestamps, globalFrameOffset)) : std::nullopt;
    const std::set<std::int64_t> punctuation = installed().punctuationTokenIds;
    const DuplicateRemoval deduplicated =
        removeDuplicateTokenSequence(earlierTokens, chunk.tokens, duplicateMaxOverlap, earlierFrames, currentFrames,
                                     seamFrameTolerance, punctuation);
    chunk.tokens = deduplicated.deduped;
    // Deduplication trimmed only the token ids, so timestamps and confidences are trimmed by the
    // same count to stay aligned.
    dropFront(chunk.timestamps, deduplicated.removedCount);
    dropFront(chunk.confidences, deduplicated.removedCount);
    return chunk;
}

}  // namespace tessaro
