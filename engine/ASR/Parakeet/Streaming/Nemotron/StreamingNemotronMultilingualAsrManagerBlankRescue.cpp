// The tracked chunk step: speech spans by 80 ms energy windows, the re-decode
// of a span the live decode left without text, and partial publication.
#include "engine/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"

#include "engine/ASR/Parakeet/Streaming/EncoderCacheManager.hpp"
#include "platform/text/UnicodeScalar.hpp"
#include "platform/text/UnicodeText.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

using platform::ml::MLMultiArray;

namespace tessaro {

namespace {

// Splits each tracked chunk into 80 ms energy windows and follows speech spans across chunks. When
// a span closes without an alphanumeric token from the live decode, only that span's audio is
// decoded again from fresh states, and any lexical tokens are spliced into the transcript by time.
// processChunkTracked drives this: it captures a Rollback, decodes with partial publication muted,
// feeds the windows to updateRescueSpans, then publishes once. rescueDecode brackets its work with
// snapshotStream and restoreStream, so the live decode resumes where it was. Partial text is cut
// where a still-rescuable span begins, so spliced words don't change text already shown.
constexpr std::size_t window = 1280;
// Three windows (240 ms) of audio kept ahead of a span, so its re-decode starts slightly before
// the first loud window.
constexpr std::size_t preRollSamples = 3840;
// Span audio cap of 240000 samples, 15 s at the 16 kHz rate that seconds() divides by; a span past
// it is marked overflowed and is never rescued.
constexpr std::size_t spanSamples = 240000;
// Matches window at 16 kHz (1280 / 16000 = 0.08) and converts window-frame indices into the
// seconds used by token timings.
constexpr double frameSeconds = 0.08;

// Partial publication stays silent while one of these lives.
class Quiet {
public:
    // A counter rather than a flag, so the nested Quiet in rescueDecode, inside the one in
    // processChunkTracked, unmutes nothing when it ends first.
    explicit Quiet(std::int64_t& depth) : depth_(depth) { ++depth_; }
    // Also runs during unwinding, so an exception from processChunk or rescueDecode does not leave
    // publication muted.
    ~Quiet() { --depth_; }
    Quiet(const Quiet&) = delete;
    Quiet& operator=(const Quiet&) = delete;

private:
    // Refers to the manager's counter, so a Quiet must not outlive the manager.
    std::int64_t& depth_;
};

// Converts a sample count to seconds at 16 kHz with two decimals; for example, 24000 samples gives
// "1.50".
std::string seconds(std::size_t samples) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(samples) / 16000.0);
    return text;
}

}  // namespace

// Runs one chunk with all-or-nothing effect: on any exception, the captured state is restored
// before rethrowing. With rescue off, or while a re-decode is in progress, it only decodes.
// Otherwise it also advances the window-frame cursor and updates spans.
void StreamingNemotronMultilingualAsrManager::processChunkTracked(std::span<const float> chunk,
                                                                  std::optional<std::span<const float>> next) {
    Rollback rollback = captureRollback();
    // rescueDecode reaches the local Rollback through this pointer to keep the pre-splice
    // transcript. A splice inserts mid-vector, so truncating to the saved counts could not undo
    // it. The pointer is cleared on both exits, so it never outlives this frame.
    activeRollback_ = &rollback;
    try {
        if (!rescueActive() || rescue_.inBlankRescue) {
            processChunk(chunk, next);
        } else {
            // Frame of this chunk's first window, taken before the cursor moves.
            const std::int64_t chunkStartFrame = rescueFrameCursor_;
            {
                const Quiet quiet(partialPublicationSuppressionDepth_);
                processChunk(chunk, next);
                // Only whole windows count. A 4000-sample chunk advances the cursor by 3, and
                // updateRescueSpans reads only its first 3840 samples.
                rescueFrameCursor_ += static_cast<std::int64_t>(chunk.size() / window);
                // Runs after processChunk, so a span closing here is checked against this chunk's
                // tokens too.
                updateRescueSpans(chunk, chunkStartFrame);
            }
            // Published after the Quiet scope ends, so the text reflects both the live decode and
            // any splice made in this chunk.
            publishPartialTranscript(partialCallback_, false);
        }
    } catch (...) {
        activeRollback_ = nullptr;
        rollBack(rollback);
        throw;
    }
    activeRollback_ = nullptr;
}

void StreamingNemotronMultilingualAsrManager::updateRescueSpans(std::span<const float> chunk,
                                                                std::int64_t chunkStartFrame) {
    const float threshold = rescueRmsThreshold();
    const std::size_t windows = chunk.size() / window;
    for (std::size_t w = 0; w < windows; ++w) {
        const auto samples = chunk.subspan(w * window, window);
        const std::int64_t frame = chunkStartFrame + static_cast<std::int64_t>(w);
        // Written as not-below, so a window exactly at the threshold is loud, and so is a NaN RMS.
        const bool loud = !(rootMeanSquare(samples) < threshold);
        auto& r = rescue_;
        if (r.rescueSpanOpen) {
            if (loud) {
                r.rescueSilentWindowRun = 0;
                r.rescueSpanLastSpeechFrame = frame;
                ++r.rescueSpanSpeechWindows;
            } else {
                // Silent windows leave the last speech frame alone, so the rescued range still
                // ends at the last loud window.
                ++r.rescueSilentWindowRun;
            }
        } else if (loud) {
            r.rescueSpanOpen = true;
            r.rescueSpanStartFrame = frame;
            r.rescueSpanLastSpeechFrame = frame;
            r.rescueSpanSpeechWindows = 1;
            r.rescueSilentWindowRun = 0;
            // The pre-roll tail becomes the span's head. Its window count moves the rescue start
            // earlier: a full 3840-sample tail gives 3 frames, so a span opening at frame 50 is
            // re-decoded from frame 47.
            r.rescueSpanAudio = r.rescuePreRollTail;
            r.rescueSpanPreRollFrames = static_cast<std::int64_t>(r.rescuePreRollTail.size() / window);
            r.rescueSpanOverflowed = false;
        }
        if (r.rescueSpanOpen) {
            if (!r.rescueSpanOverflowed) {
                // Silent windows inside a span are stored too, keeping the audio contiguous with
                // the frame numbering.
                r.rescueSpanAudio.insert(r.rescueSpanAudio.end(), samples.begin(), samples.end());
                // Past the cap, the buffer and its capacity are freed; the span still runs until
                // it closes, but stores nothing more.
                if (r.rescueSpanAudio.size() > spanSamples) {
                    r.rescueSpanOverflowed = true;
                    r.rescueSpanAudio.clear();
                    r.rescueSpanAudio.shrink_to_fit();
                }
            }
            // Two consecutive silent windows (160 ms) close the span, and the closing window is
            // already in its audio.
            if (r.rescueSilentWindowRun >= 2) closeSpanAndMaybeRescue();
        } else {
            auto& tail = r.rescuePreRollTail;
            tail.insert(tail.end(), samples.begin(), samples.end());
            // Keeps only the last 3840 samples. The tail is emptied whenever a span closes, so it
            // refills from the windows after that.
            if (tail.size() > preRollSamples) tail.erase(tail.begin(), tail.end() - preRollSamples);
        }
    }
}

// Copies the span's fields out and resets them all before deciding, so the span stays closed even
// if rescueDecode throws. Rescue needs three things: no overflow, at least two loud windows, and
// no alphanumeric live token near the span.
void StreamingNemotronMultilingualAsrManager::closeSpanAndMaybeRescue() {
    auto& r = rescue_;
    const std::vector<float> audio = std::move(r.rescueSpanAudio);
    const std::int64_t startFrame = r.rescueSpanStartFrame;
    const std::int64_t lastSpeechFrame = r.rescueSpanLastSpeechFrame;
    const std::int64_t speechWindows = r.rescueSpanSpeechWindows;
    const std::int64_t preRollFrames = r.rescueSpanPreRollFrames;
    const bool overflowed = r.rescueSpanOverflowed;
    r.rescueSpanOpen = false;
    // A moved-from vector is only guaranteed valid, so it is cleared explicitly.
    r.rescueSpanAudio.clear();
    r.rescueSpanSpeechWindows = 0;
    r.rescueSilentWindowRun = 0;
    r.rescueSpanOverflowed = false;
    r.rescuePreRollTail.clear();
    if (overflowed || speechWindows < 2 || spanEmittedLexicalToken(accumulatedTokenTimings_, startFrame, lastSpeechFrame)) {
        return;
    }
    // Counts candidate spans, whether or not the re-decode then finds words.
    ++r.detectedBlankSpanCount;
    // Frame range runs from the pre-roll start to one past the last loud window: start 50,
    // pre-roll 3 and last speech 60 give 47 to 61.
    rescueDecode(audio, startFrame - preRollFrames, lastSpeechFrame + 1);
}

// Decodes the span alone from reset states, letting processChunk append to the shared transcript.
// It then lifts the appended tokens out and restores the stream. Lexical results are spliced in at
// their time position; otherwise only a log line remains.
void StreamingNemotronMultilingualAsrManager::rescueDecode(const std::vector<float>& span,
                                                           std::int64_t spanStartFrame, std::int64_t spanEndFrame) {
    // chunkMelFrames times 160 samples, clamped at zero so a non-positive setting returns early
    // instead of looping forever.
    const auto chunkSamples = static_cast<std::size_t>(std::max<std::int64_t>(config_.chunkMelFrames * 160, 0));
    if (!encoder_ || chunkSamples == 0 || !tokenizer_) return;
    const auto tokenizer = tokenizer_;
    const StreamSnapshot snapshot = snapshotStream();
    const std::size_t idsBefore = accumulatedTokenIds_.size();
    const std::size_t timingsBefore = accumulatedTokenTimings_.size();
    const Quiet quiet(partialPublicationSuppressionDepth_);
    // Mutes publishPartialTranscript and makes processChunkTracked skip span tracking until the
    // flag is cleared.
    rescue_.inBlankRescue = true;
    std::vector<std::int64_t> rescuedIds;
    std::vector<TokenTiming> rescuedTimings;
    try {
        resetStatesForRescue();
        applyForcedPrefixIfNeeded();
        // The snapshot brings back the live base afterwards.
        absoluteFrameBase_ = std::max<std::int64_t>(spanStartFrame, 0);
        std::vector<float> padded(span);
        // Rounds up to whole chunks and adds one zero chunk. For example, 20000 samples in
        // 8960-sample chunks become 3 + 1 = 4 chunks (35840 samples), because each call gets no
        // next-chunk look-ahead.
        padded.resize(((span.size() + chunkSamples - 1) / chunkSamples + 1) * chunkSamples, 0.0f);
        for (std::size_t offset = 0; offset < padded.size(); offset += chunkSamples) {
            processChunk(std::span<const float>(padded).subspan(offset, chunkSamples), std::nullopt);
        }
    } catch (...) {
        // Nothing of a failed re-decode stays in the transcript.
        accumulatedTokenIds_.resize(idsBefore);
        accumulatedTokenTimings_.resize(timingsBefore);
        restoreStream(snapshot);
        rescue_.inBlankRescue = false;
        throw;
    }
    // Rescued tokens timed past the span end are clamped to it with one frame of length, so none
    // lands after the span.
    const double end = static_cast<double>(spanEndFrame) * frameSeconds;
    for (auto id = accumulatedTokenIds_.begin() + static_cast<std::ptrdiff_t>(idsBefore); id != accumulatedTokenIds_.end();
         ++id) {
        // Language tags are dropped from the rescued ids, while every timing is kept.
        if (!config_.langTagTokenIds.contains(*id)) rescuedIds.push_back(*id);
    }
    for (auto timing = accumulatedTokenTimings_.begin() + static_cast<std::ptrdiff_t>(timingsBefore);
         timing != accumulatedTokenTimings_.end(); ++timing) {
        TokenTiming moved = *timing;
        if (moved.startTime > end) {
            moved.startTime = end;
            moved.endTime = end + frameSeconds;
        }
        rescuedTimings.push_back(std::move(moved));
    }
    // The transcript returns to its pre-rescue length; the rescued tokens now live only in the
    // local vectors.
    accumulatedTokenIds_.resize(idsBefore);
    accumulatedTokenTimings_.resize(timingsBefore);
    // Counts only if some rescued id maps to text with a letter or digit; an id with no raw token
    // is treated as empty text.
    const bool lexical = std::any_of(rescuedIds.begin(), rescuedIds.end(), [&](std::int64_t id) {
        return containsLexicalContent(tokenizer->rawToken(id).value_or(""));
    });
    const std::string where = "s span at frame " + std::to_string(spanStartFrame);
    if (!lexical) {
        logger_.info("Blank-span rescue found no lexical content in a " + seconds(span.size()) + where);
    } else {
        if (activeRollback_) activeRollback_->keepTranscript(accumulatedTokenIds_, accumulatedTokenTimings_);
        // Splice point is the first rescued token's start, or the span start when ids came back
        // without timings.
        const double anchor = rescuedTimings.empty()
                                  ? static_cast<double>(std::max<std::int64_t>(spanStartFrame, 0)) * frameSeconds
                                  : rescuedTimings.front().startTime;
        // j counts live timings starting at or before the anchor, so ties keep live tokens first.
        // Live starts 1.0, 2.0, 3.0 with anchor 2.0 give j = 2.
        const auto j = static_cast<std::size_t>(
            std::find_if(accumulatedTokenTimings_.begin(), accumulatedTokenTimings_.end(),
                         [&](const TokenTiming& timing) { return timing.startTime > anchor; }) -
            accumulatedTokenTimings_.begin());
        // Maps timing index j to an id index by skipping tags: ids [tag, a, b, c] with j = 2 give
        // i = 3, before c. With too few non-tag ids, i stays at the end and the ids are appended.
        std::size_t i = accumulatedTokenIds_.size();
        std::size_t counted = 0;
        for (std::size_t k = 0; k < accumulatedTokenIds_.size(); ++k) {
            if (config_.langTagTokenIds.contains(accumulatedTokenIds_[k])) continue;
            if (counted == j) {
                i = k;
                break;
            }
            ++counted;
        }
        accumulatedTokenIds_.insert(accumulatedTokenIds_.begin() + static_cast<std::ptrdiff_t>(i), rescuedIds.begin(),
                                    rescuedIds.end());
        accumulatedTokenTimings_.insert(accumulatedTokenTimings_.begin() + static_cast<std::ptrdiff_t>(j),
                                        rescuedTimings.begin(), rescuedTimings.end());
        ++rescue_.blankRescueCount;
        logger_.info("Blank-span rescue recovered " + std::to_string(rescuedIds.size()) + " token(s) from a " +
                     seconds(span.size()) + where);
    }
    // The stream returns to its live state on both outcomes, since the transcript was already put
    // back or spliced above.
    restoreStream(snapshot);
    rescue_.inBlankRescue = false;
}

// Stays silent while a Quiet lives or a re-decode runs, and with rescue on it skips text equal to
// the last delivered.
void StreamingNemotronMultilingualAsrManager::publishPartialTranscript(const TranscriptCallback& callback,
                                                                       bool isFinal) {
    if (partialPublicationSuppressionDepth_ != 0 || rescue_.inBlankRescue || !callback || !tokenizer_) return;
    if (!rescueActive()) {
        // Without rescue, every call delivers, repeats included, and lastDeliveredPartialText_ is
        // left unchanged.
        callback(tokenizer_->decode(accumulatedTokenIds_).text);
        return;
    }
    std::string text;
    if (isFinal) {
        text = tokenizer_->decode(accumulatedTokenIds_).text;
    } else {
        std::optional<OpenSpan> open;
        if (rescue_.rescueSpanOpen) {
            open = OpenSpan{rescue_.rescueSpanStartFrame, rescue_.rescueSpanLastSpeechFrame,
                            rescue_.rescueSpanPreRollFrames, rescue_.rescueSpanOverflowed};
        }
        // With no span open, the cut falls where the pre-roll tail begins, since the next span
        // would start there: cursor 100 with a 3-window tail cuts at frame 97.
        const std::int64_t nextSpanStart =
            rescueFrameCursor_ - static_cast<std::int64_t>(rescue_.rescuePreRollTail.size() / window);
        text = tokenizer_
                   ->decode(partialPublicationTokenIds(accumulatedTokenIds_, accumulatedTokenTimings_,
                                                       config_.langTagTokenIds, open, nextSpanStart))
                   .text;
    }
    if (lastDeliveredPartialText_ == text) return;
    lastDeliveredPartialText_ = text;
    callback(text);
}

// True when any Unicode scalar is alphanumeric, so punctuation and spaces alone do not count.
bool StreamingNemotronMultilingualAsrManager::containsLexicalContent(std::string_view text) {
    const auto scalars = platform::text::UnicodeText::scalars(text);
    return std::any_of(scalars.begin(), scalars.end(),
                       [](char32_t scalar) { return platform::text::UnicodeScalar::isAlphanumeric(scalar); });
}

// Searches from one frame before the span to five frames after its last loud window; frames 50 to
// 60 give 3.92 s to 5.20 s.
bool StreamingNemotronMultilingualAsrManager::spanEmittedLexicalToken(const std::vector<TokenTiming>& timings,
                                                                      std::int64_t startFrame,
                                                                      std::int64_t lastSpeechFrame) {
    const double lo = (static_cast<double>(startFrame) - 1.0) * frameSeconds;
    const double hi = (static_cast<double>(lastSpeechFrame) + 5.0) * frameSeconds;
    return std::any_of(timings.begin(), timings.end(), [&](const TokenTiming& timing) {
        return lo <= timing.startTime && timing.startTime <= hi && containsLexicalContent(timing.token);
    });
}

// Returns every id if the open span overflowed or already has lexical output, since it won't be
// rescued. Otherwise it returns the prefix whose timings start no later than the cut frame.
std::vector<std::int64_t> StreamingNemotronMultilingualAsrManager::partialPublicationTokenIds(
    const std::vector<std::int64_t>& liveIds, const std::vector<TokenTiming>& liveTimings,
    const std::set<std::int64_t>& langTagTokenIds, const std::optional<OpenSpan>& openSpan,
    std::int64_t nextSpanStartFrame) {
    std::int64_t cut = nextSpanStartFrame;
    if (openSpan) {
        if (openSpan->overflowed ||
            spanEmittedLexicalToken(liveTimings, openSpan->startFrame, openSpan->lastSpeechFrame)) {
            return liveIds;
        }
        // An open span is cut at its pre-roll start, where a splice would begin.
        cut = openSpan->startFrame - openSpan->preRollFrames;
    }
    const double limit = static_cast<double>(std::max<std::int64_t>(cut, 0)) * frameSeconds;
    const auto shown = static_cast<std::size_t>(
        std::find_if(liveTimings.begin(), liveTimings.end(),
                     [&](const TokenTiming& timing) { return timing.startTime > limit; }) -
        liveTimings.begin());
    // Turns the timing count into an id prefix by skipping tags, so tags before the cut stay and
    // later ones are dropped.
    std::size_t counted = 0;
    for (std::size_t k = 0; k < liveIds.size(); ++k) {
        if (langTagTokenIds.contains(liveIds[k])) continue;
        if (counted == shown) return {liveIds.begin(), liveIds.begin() + static_cast<std::ptrdiff_t>(k)};
        ++counted;
    }
    // With fewer non-tag ids than shown timings, everything is shown.
    return liveIds;
}

// Gives the encoder caches, mel cache, prefetched results and decoder h and c states fresh values,
// with the last token set to blank. Members are replaced rather than changed in place, leaving the
// objects the snapshot holds untouched.
void StreamingNemotronMultilingualAsrManager::resetStatesForRescue() {
    auto caches = EncoderCacheManager::createInitialCaches({config_.cacheChannelShape, config_.cacheTimeShape, {1}});
    cacheChannel_ = std::move(caches.channel);
    cacheTime_ = std::move(caches.time);
    cacheLen_ = std::move(caches.len);
    // A new encoder state is made only when the model declares states; otherwise the existing
    // handle stays.
    if (encoder_ && !encoder_->modelDescription().stateDescriptionsByName.empty()) encoderState_ = encoder_->makeState();
    if (cacheLen_) cacheLen_->storage<std::int32_t>()[0] = 1;
    melCache_.reset();
    prefetchedMel_.reset();
    prefetchedEncoded_.reset();
    prefetchedEncoderProj_.reset();
    prefetchedCacheChannel_.reset();
    prefetchedCacheTime_.reset();
    prefetchedCacheLen_.reset();
    const platform::ml::MLShape stateShape{config_.decoderLayers, 1, config_.decoderHidden};
    hState_ = EncoderCacheManager::createZeroArray(stateShape, platform::ml::MLMultiArrayDataType::float32);
    cState_ = EncoderCacheManager::createZeroArray(stateShape, platform::ml::MLMultiArrayDataType::float32);
    lastToken_ = static_cast<std::int32_t>(config_.blankIdx);
}

// Pairs field for field with restoreStream, so a field added to one must be added to the other.
StreamingNemotronMultilingualAsrManager::StreamSnapshot StreamingNemotronMultilingualAsrManager::snapshotStream() const {
    return {cacheChannel_,       cacheTime_,         cacheLen_,           encoderState_,
            melCache_,           hState_,            cState_,             lastToken_,
            prefetchedMel_,      prefetchedEncoded_, prefetchedEncoderProj_, prefetchedCacheChannel_,
            prefetchedCacheTime_, prefetchedCacheLen_, absoluteFrameBase_,  counters_.chunkCount,
            processedChunks_,    vadConsecutiveLowChunks_};
}

// The chunk counter is restored here too; rollBack then puts back the current value.
void StreamingNemotronMultilingualAsrManager::restoreStream(const StreamSnapshot& s) {
    cacheChannel_ = s.cacheChannel;
    cacheTime_ = s.cacheTime;
    cacheLen_ = s.cacheLen;
    encoderState_ = s.encoderState;
    melCache_ = s.melCache;
    hState_ = s.hState;
    cState_ = s.cState;
    lastToken_ = s.lastToken;
    prefetchedMel_ = s.prefetchedMel;
    prefetchedEncoded_ = s.prefetchedEncoded;
    prefetchedEncoderProj_ = s.prefetchedEncoderProj;
    prefetchedCacheChannel_ = s.prefetchedCacheChannel;
    prefetchedCacheTime_ = s.prefetchedCacheTime;
    prefetchedCacheLen_ = s.prefetchedCacheLen;
    absoluteFrameBase_ = s.absoluteFrameBase;
    counters_.chunkCount = s.chunkCount;
    processedChunks_ = s.processedChunks;
    vadConsecutiveLowChunks_ = s.vadConsecutiveLowChunks;
}

// Records what a tracked step can change. The transcript is kept by length only, which suffices
// while chunks only append; keepTranscript covers the splice case.
StreamingNemotronMultilingualAsrManager::Rollback StreamingNemotronMultilingualAsrManager::captureRollback() const {
    Rollback rollback;
    rollback.stream = snapshotStream();
    // The encoder writes a state in place, so its contents are kept as bytes.
    if (encoderState_ && encoder_) {
        // One byte copy per state the model declares; rollBack writes them back into the same
        // named buffers.
        for (const auto& [name, description] : encoder_->modelDescription().stateDescriptionsByName) {
            encoderState_->withMultiArray(name, [&](MLMultiArray& buffer) {
                const auto* bytes = static_cast<const std::byte*>(buffer.dataPointer());
                rollback.encoderStateBuffers[name].assign(bytes, bytes + buffer.byteCount());
            });
        }
    }
    rollback.rescue = rescue_;
    rollback.rescueFrameCursor = rescueFrameCursor_;
    rollback.tokenCount = accumulatedTokenIds_.size();
    rollback.timingCount = accumulatedTokenTimings_.size();
    rollback.firstDetectedLanguage = firstDetectedLanguage_;
    if (vocabularyBias_) rollback.biasTail = vocabularyBias_->tail();
    return rollback;
}

// Undoes a failed tracked step. chunkCount is saved around restoreStream so it keeps its current
// value rather than the snapshot's.
void StreamingNemotronMultilingualAsrManager::rollBack(const Rollback& rollback) {
    const std::int64_t chunkCount = counters_.chunkCount;
    restoreStream(rollback.stream);
    counters_.chunkCount = chunkCount;
    if (encoderState_) {
        for (const auto& [name, bytes] : rollback.encoderStateBuffers) {
            encoderState_->withMultiArray(name, [&](MLMultiArray& buffer) {
                // Copies the smaller of the two sizes, so a buffer whose size changed is not
                // overrun.
                std::memcpy(buffer.dataPointer(), bytes.data(), std::min(bytes.size(), buffer.byteCount()));
            });
        }
    }
    rescue_ = rollback.rescue;
    rescueFrameCursor_ = rollback.rescueFrameCursor;
    // A kept transcript replaces the current one whole; otherwise truncating to the saved lengths
    // drops the tokens this chunk appended.
    if (rollback.tokenIds) {
        accumulatedTokenIds_ = *rollback.tokenIds;
        accumulatedTokenTimings_ = *rollback.tokenTimings;
    } else {
        accumulatedTokenIds_.resize(rollback.tokenCount);
        accumulatedTokenTimings_.resize(rollback.timingCount);
    }
    firstDetectedLanguage_ = rollback.firstDetectedLanguage;
    if (vocabularyBias_ && rollback.biasTail) vocabularyBias_->restoreTail(*rollback.biasTail);
}

}  // namespace tessaro
