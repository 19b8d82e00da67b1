/*
 * Turns a stream of per-frame speaker probabilities into speaker segments. Predictions are flat
 * arrays laid out frame by frame, with numSpeakers values per frame. Each chunk carries a
 * finalized block and a tentative block. The finalized block updates the per-slot SegmentScratch
 * state and advances finalizedCursorFrame_. The tentative block replaces the previous one and is
 * scanned on copies of that state. Speakers live in a slot-keyed map of shared pointers. One mutex
 * guards everything: the *Unlocked methods expect it already held, either by a public wrapper or
 * by a Guard from lock().
 */
#include "engine/Diarizer/Core/DiarizerTimeline.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "engine/Diarizer/Core/DiarizerTimelineError.hpp"

namespace tessaro {
namespace {

constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();

// Checks that a chunk's stated frame count agrees with its value array. For example, 12 values
// with 3 slots make 4 frames, so a chunk claiming 5 is rejected.
void requireFrameCount(const char* which, std::int64_t given, std::int64_t frames) {
    if (given != frames) {
        throw std::invalid_argument(std::string("The chunk's ") + which + " frame count (" + std::to_string(given) +
                                    ") differs from the frames of its " + which + " predictions (" +
                                    std::to_string(frames) + ")");
    }
}

}  // namespace

// Guard

DiarizerTimeline::Guard::Guard(DiarizerTimeline& timeline) : timeline_(timeline), lock_(timeline.lock_) {}

// Calls the unlocked form because the Guard already holds the timeline's lock, which the public
// addChunk would try to take a second time.
DiarizerTimelineUpdate DiarizerTimeline::Guard::addChunk(const DiarizerChunkResult& chunk) {
    return timeline_.addChunkUnlocked(chunk);
}

void DiarizerTimeline::Guard::finalize() { timeline_.finalizeUnlocked(); }

void DiarizerTimeline::Guard::reset(bool keepingSpeakers) { timeline_.resetUnlocked(keepingSpeakers); }

// The Guard holds the timeline's lock for as long as it lives. Several adds, finalizes or resets
// made through it therefore run without another thread interleaving.
DiarizerTimeline::Guard DiarizerTimeline::lock() { return Guard(*this); }

// Creation

DiarizerTimeline::DiarizerTimeline(DiarizerTimelineConfig config)
    : config_(std::move(config)), scratches_(static_cast<std::size_t>(std::max(config_.numSpeakers, 0))) {
    // scratches_ is sized in the initializer list from config_, which requires config_ to be
    // declared before scratches_. std::max turns a negative slot count into zero slots, where a
    // cast to size_t would give a huge value.
    config_.requireValidCounts();
}

DiarizerTimeline::DiarizerTimeline(const std::vector<float>& finalizedPredictions,
                                   const std::vector<float>& tentativePredictions, DiarizerTimelineConfig config,
                                   bool isComplete)
    : DiarizerTimeline(std::move(config)) {
    // rebuild first resets with keepingSpeakers false, then runs both segment passes. When
    // isComplete is set, it also finalizes the tentative block at once.
    rebuild(finalizedPredictions, tentativePredictions, false, isComplete);
}

DiarizerTimeline::DiarizerTimeline(const std::vector<float>& allPredictions, DiarizerTimelineConfig config,
                                   bool isComplete)
    : DiarizerTimeline(allPredictions, {}, std::move(config), isComplete) {}

DiarizerTimeline::DiarizerTimeline(const Snapshot& snapshot, DiarizerTimelineConfig config)
    : DiarizerTimeline(std::move(config)) {
    // The slot count must match before restore copies the scratch vector, because the segment
    // passes index that vector by slot.
    requireMatchingSlots(snapshot);
    restore(snapshot);
    // Without storeSegments, only the predictions, cursor and scan state come back, and no
    // speakers are created.
    if (!config_.storeSegments) {
        return;
    }
    for (const auto& [slot, speaker] : snapshot.speakers_) {
        // Each speaker is rebuilt from its snapshot with a new Uuid. These are new objects, not
        // the ones held by the timeline that took the snapshot.
        speakers_[slot] = std::make_shared<DiarizerSpeaker>(speaker);
    }
}

DiarizerTimeline::DiarizerTimeline(const ConfiguredSnapshot& configured)
    : DiarizerTimeline(configured.snapshot, configured.config) {}

// Properties

std::vector<float> DiarizerTimeline::finalizedPredictions() const {
    std::lock_guard lock(lock_);
    return finalizedPredictions_;
}

std::vector<float> DiarizerTimeline::tentativePredictions() const {
    std::lock_guard lock(lock_);
    return tentativePredictions_;
}

// Counts every finalized frame since the last reset, including frames trimmed from the stored
// predictions.
std::int64_t DiarizerTimeline::numFinalizedFrames() const {
    std::lock_guard lock(lock_);
    return finalizedCursorFrame_;
}

std::int64_t DiarizerTimeline::numTentativeFrames() const {
    std::lock_guard lock(lock_);
    return framesIn(tentativePredictions_.size());
}

std::int64_t DiarizerTimeline::numFrames() const {
    std::lock_guard lock(lock_);
    return finalizedCursorFrame_ + framesIn(tentativePredictions_.size());
}

// The map of shared pointers is copied, but the speakers themselves stay shared and can change
// after the lock is released.
DiarizerTimeline::Speakers DiarizerTimeline::speakers() const {
    std::lock_guard lock(lock_);
    return speakers_;
}

bool DiarizerTimeline::hasSegments() const {
    std::lock_guard lock(lock_);
    // Each speaker's segment lock is taken while the timeline's lock is held. emit does the same
    // when it appends, so both paths lock in the same order.
    for (const auto& [slot, speaker] : speakers_) {
        if (speaker->hasSegments()) {
            return true;
        }
    }
    return false;
}

float DiarizerTimeline::finalizedDuration() const {
    // Uses the cursor rather than the stored values, so trimming does not shorten the reported
    // duration.
    return static_cast<float>(numFinalizedFrames()) * config_.frameDurationSeconds;
}

float DiarizerTimeline::tentativeDuration() const {
    return static_cast<float>(numTentativeFrames()) * config_.frameDurationSeconds;
}

float DiarizerTimeline::duration() const { return static_cast<float>(numFrames()) * config_.frameDurationSeconds; }

// Updating

DiarizerTimelineUpdate DiarizerTimeline::addPredictions(DiarizerPredictions finalized, DiarizerPredictions tentative) {
    std::lock_guard lock(lock_);
    // Sizes are read before the vectors are moved into the chunk. Because the frame counts come
    // from those sizes, the frame-count checks in addChunkUnlocked agree by construction. The
    // chunk starts at the current cursor.
    const std::int64_t finalizedFrames = framesIn(finalized.size());
    const std::int64_t tentativeFrames = framesIn(tentative.size());
    return addChunkUnlocked(DiarizerChunkResult(finalizedCursorFrame_, std::move(finalized), finalizedFrames,
                                                std::move(tentative), tentativeFrames));
}

DiarizerTimelineUpdate DiarizerTimeline::addChunk(const DiarizerChunkResult& chunk) {
    std::lock_guard lock(lock_);
    return addChunkUnlocked(chunk);
}

void DiarizerTimeline::finalize() {
    std::lock_guard lock(lock_);
    finalizeUnlocked();
}

DiarizerTimelineUpdate DiarizerTimeline::addChunkUnlocked(DiarizerChunkResult chunk) {
    // Every check runs before any state changes, so a rejected chunk leaves the timeline exactly
    // as it was.
    verifyPredictionCounts(chunk.finalizedPredictions.size(), chunk.tentativePredictions.size());
    requireFrameCount("finalized", chunk.finalizedFrameCount, framesIn(chunk.finalizedPredictions.size()));
    requireFrameCount("tentative", chunk.tentativeFrameCount, framesIn(chunk.tentativePredictions.size()));

    // A limit of zero stores no raw finalized values. An absent limit keeps all of them, and a
    // positive limit is enforced by trimPredictions.
    if (config_.maxStoredFrames != 0) {
        finalizedPredictions_.insert(finalizedPredictions_.end(), chunk.finalizedPredictions.begin(),
                                     chunk.finalizedPredictions.end());
        trimPredictions();
    }
    // The new tentative block replaces the old one. Every speaker's tentative segments are
    // dropped, with capacity kept, so the tentative pass below can rebuild them.
    tentativePredictions_.assign(chunk.tentativePredictions.begin(), chunk.tentativePredictions.end());
    for (const auto& [slot, speaker] : speakers_) {
        speaker->clearTentative(true);
    }

    PassOutput output;
    // The finalized pass must run while the cursor is still at the chunk's start, because
    // updateSegments numbers frames from finalizedCursorFrame_. The cursor then advances, so the
    // tentative pass numbers its frames after the finalized ones. Swapping these steps would shift
    // every segment.
    updateSegments(chunk.finalizedPredictions, true, false, output);
    finalizedCursorFrame_ += chunk.finalizedFrameCount;
    // With addTrailingTentative set, a run still open at the end of the block shows up as a
    // tentative segment, even when the tentative block is empty.
    updateSegments(tentativePredictions_, false, true, output);
    return DiarizerTimelineUpdate{std::move(output.finalized), std::move(output.tentative), std::move(chunk)};
}

void DiarizerTimeline::finalizeUnlocked() {
    // No segment pass runs here. The tentative values join the finalized store as they are, and
    // each speaker moves its tentative segments onto its finalized list. trimPredictions
    // afterwards cuts the store back to maxStoredFrames, and a limit of zero removes it all again.
    finalizedPredictions_.insert(finalizedPredictions_.end(), tentativePredictions_.begin(),
                                 tentativePredictions_.end());
    finalizedCursorFrame_ += framesIn(tentativePredictions_.size());
    tentativePredictions_.clear();
    for (const auto& [slot, speaker] : speakers_) {
        speaker->finalize();
    }
    trimPredictions();
}

DiarizerTimelineUpdate DiarizerTimeline::rebuild(const std::vector<float>& finalizedPredictions,
                                                 const std::vector<float>& tentativePredictions,
                                                 bool keepingSpeakers, bool isComplete) {
    std::lock_guard lock(lock_);
    // Counts are checked before resetUnlocked, so bad input leaves the existing timeline
    // untouched.
    verifyPredictionCounts(finalizedPredictions.size(), tentativePredictions.size());
    resetUnlocked(keepingSpeakers);
    finalizedPredictions_ = finalizedPredictions;
    tentativePredictions_ = tentativePredictions;

    PassOutput output;
    updateSegments(finalizedPredictions_, true, false, output);
    // The cursor is set rather than incremented, since resetUnlocked zeroed it. It sits between
    // the two passes for the same reason as in addChunkUnlocked.
    finalizedCursorFrame_ = framesIn(finalizedPredictions.size());
    updateSegments(tentativePredictions_, false, true, output);
    // The complete case trims inside finalizeUnlocked. Otherwise only trimming runs, and the
    // tentative block stays open.
    if (isComplete) {
        finalizeUnlocked();
    } else {
        trimPredictions();
    }
    return DiarizerTimelineUpdate{
        std::move(output.finalized), std::move(output.tentative),
        DiarizerChunkResult(0, finalizedPredictions, framesIn(finalizedPredictions.size()), tentativePredictions,
                            framesIn(tentativePredictions.size()))};
}

// Resetting and restoring

void DiarizerTimeline::reset(bool keepingSpeakers) {
    std::lock_guard lock(lock_);
    resetUnlocked(keepingSpeakers);
}

void DiarizerTimeline::resetUnlocked(bool keepingSpeakers) {
    // clearStream resets every scratch, so the next chunk starts with no open run or pending
    // segment. Kept speakers lose their segments but keep their identity, name and slot.
    clearStream();
    if (!keepingSpeakers) {
        speakers_.clear();
        return;
    }
    for (const auto& [slot, speaker] : speakers_) {
        speaker->reset();
    }
}

void DiarizerTimeline::resetKeepingSpeakersWhere(const SpeakerPredicate& keep) {
    std::lock_guard lock(lock_);
    clearStream();
    // Speakers the predicate rejects are erased. erase returns the next iterator, so only the kept
    // branch advances explicitly.
    for (auto it = speakers_.begin(); it != speakers_.end();) {
        if (keep(*it->second)) {
            it->second->reset();
            ++it;
        } else {
            it = speakers_.erase(it);
        }
    }
}

void DiarizerTimeline::clearStream() {
    finalizedPredictions_.clear();
    tentativePredictions_.clear();
    finalizedCursorFrame_ = 0;
    // assign keeps the vector's length, so there is still exactly one scratch per slot.
    scratches_.assign(scratches_.size(), SegmentScratch{});
}

DiarizerTimeline::Snapshot DiarizerTimeline::takeSnapshot() const {
    std::lock_guard lock(lock_);
    Snapshot snapshot;
    for (const auto& [slot, speaker] : speakers_) {
        // Each speaker's state is copied rather than its pointer, so later changes to live
        // speakers do not reach the snapshot.
        snapshot.speakers_.emplace(slot, speaker->takeSnapshot());
    }
    snapshot.finalizedPredictions_ = finalizedPredictions_;
    snapshot.tentativePredictions_ = tentativePredictions_;
    snapshot.numFinalizedFrames_ = finalizedCursorFrame_;
    snapshot.scratches_ = scratches_;
    return snapshot;
}

void DiarizerTimeline::rollback(const Snapshot& snapshot, bool keepingSpeakers) {
    std::lock_guard lock(lock_);
    // The check throws before anything is restored.
    requireMatchingSlots(snapshot);
    restore(snapshot);
    // Speakers whose slot appears in the snapshot are rolled back in place and keep their object
    // and Uuid. keepingSpeakers also keeps their current names. Slots that exist only in the
    // snapshot are not recreated.
    for (auto it = speakers_.begin(); it != speakers_.end();) {
        const auto saved = snapshot.speakers_.find(it->first);
        if (saved != snapshot.speakers_.end()) {
            it->second->rollback(saved->second, keepingSpeakers);
            ++it;
        } else if (keepingSpeakers) {
            ++it;
        } else {
            it = speakers_.erase(it);
        }
    }
}

void DiarizerTimeline::requireMatchingSlots(const Snapshot& snapshot) const {
    if (snapshot.scratches_.size() != scratches_.size()) {
        throw std::invalid_argument("A snapshot of " + std::to_string(snapshot.scratches_.size()) +
                                    " speaker slots cannot be restored into a timeline of " +
                                    std::to_string(scratches_.size()));
    }
}

void DiarizerTimeline::restore(const Snapshot& snapshot) {
    finalizedPredictions_ = snapshot.finalizedPredictions_;
    tentativePredictions_ = snapshot.tentativePredictions_;
    finalizedCursorFrame_ = snapshot.numFinalizedFrames_;
    scratches_ = snapshot.scratches_;
}

// Speakers

std::optional<int> DiarizerTimeline::chooseSlot(std::optional<int> atIndex) const {
    // An explicit index is used only when it is in range, even if that slot is occupied. Without
    // one, the lowest free slot is chosen: with 4 slots and 0 and 2 taken, that is 1.
    if (atIndex) {
        return *atIndex >= 0 && *atIndex < config_.numSpeakers ? atIndex : std::nullopt;
    }
    for (int slot = 0; slot < config_.numSpeakers; ++slot) {
        if (!speakers_.contains(slot)) {
            return slot;
        }
    }
    return std::nullopt;
}

std::shared_ptr<DiarizerSpeaker> DiarizerTimeline::upsertSpeaker(std::optional<std::string> name,
                                                                 std::optional<int> atIndex) {
    std::lock_guard lock(lock_);
    const std::optional<int> slot = chooseSlot(atIndex);
    if (!slot) {
        return nullptr;
    }
    // operator[] inserts an empty pointer for a new slot, and the else branch fills it. An
    // existing speaker keeps its segments and only takes the new name.
    std::shared_ptr<DiarizerSpeaker>& speaker = speakers_[*slot];
    if (speaker) {
        speaker->rename(std::move(name));
    } else {
        speaker = std::make_shared<DiarizerSpeaker>(platform::foundation::Uuid::random(), *slot, std::move(name));
    }
    return speaker;
}

std::shared_ptr<DiarizerSpeaker> DiarizerTimeline::upsertSpeaker(std::shared_ptr<DiarizerSpeaker> speaker,
                                                                 std::optional<int> atIndex,
                                                                 bool transferCurrentSegment) {
    std::lock_guard lock(lock_);
    const std::optional<int> slot = chooseSlot(atIndex);
    if (!slot || !speaker) {
        return nullptr;
    }
    // Without a transfer, the slot's scan state is cleared. Any open run or pending segment is
    // forgotten, and the incoming speaker starts fresh.
    SegmentScratch& scratch = scratches_[static_cast<std::size_t>(*slot)];
    if (!transferCurrentSegment) {
        scratch = SegmentScratch{};
    } else if (const auto occupant = speakers_.find(*slot); scratch.speaking && occupant != speakers_.end()) {
        // The open run goes on for the new speaker, so the segment it is building moves too.
        const std::int64_t runStart = scratch.startFrame;
        // Only a last segment that starts at or after the open run's start is moved. For a run
        // opened at frame 40, a last segment starting at 40 moves and one starting at 12 stays.
        // The lambda runs under the occupant's segment lock.
        const auto current =
            occupant->second->popLastIf([runStart](const DiarizerSegment& last) { return last.startFrame >= runStart; });
        if (current) {
            speaker->append(*current);
        }
    }
    // The previous occupant drops out of the map but keeps its own index value.
    speaker->reassign(*slot);
    speakers_[*slot] = speaker;
    return speaker;
}

std::shared_ptr<DiarizerSpeaker> DiarizerTimeline::removeSpeaker(int atIndex, bool clearCurrentSegment) {
    std::lock_guard lock(lock_);
    if (atIndex < 0 || atIndex >= config_.numSpeakers) {
        return nullptr;
    }
    // This can clear the scan state even when the slot has no speaker. If it is left alone, an
    // open run continues, and when storeSegments is set, emit later creates a fresh speaker for
    // the slot.
    if (clearCurrentSegment) {
        scratches_[static_cast<std::size_t>(atIndex)] = SegmentScratch{};
    }
    const auto found = speakers_.find(atIndex);
    if (found == speakers_.end()) {
        return nullptr;
    }
    std::shared_ptr<DiarizerSpeaker> removed = std::move(found->second);
    speakers_.erase(found);
    return removed;
}

// Queries

float DiarizerTimeline::probability(int speaker, std::int64_t frame) const {
    std::lock_guard lock(lock_);
    // Only finalized frames are answered. NaN marks a slot or frame outside that range.
    if (speaker < 0 || speaker >= config_.numSpeakers || frame < 0 || frame >= finalizedCursorFrame_) {
        return notANumber;
    }
    // Values may have been trimmed from the front, so the row is found by counting back from the
    // cursor. With cursor 100 and 30 frames stored, frame 85 is 15 back and sits in row 15. Frame
    // 60 is 40 back, beyond the store, and gives NaN.
    const std::int64_t storedFrames = framesIn(finalizedPredictions_.size());
    const std::int64_t framesBack = finalizedCursorFrame_ - frame;
    if (framesBack > storedFrames) {
        return notANumber;
    }
    return finalizedPredictions_[static_cast<std::size_t>((storedFrames - framesBack) * config_.numSpeakers + speaker)];
}

float DiarizerTimeline::tentativeProbability(int speaker, std::int64_t frame) const {
    std::lock_guard lock(lock_);
    if (speaker < 0 || speaker >= config_.numSpeakers || frame < finalizedCursorFrame_) {
        return notANumber;
    }
    // Tentative frames follow the cursor directly: frame cursor+k is row k of the tentative block.
    const std::int64_t offset = frame - finalizedCursorFrame_;
    if (offset >= framesIn(tentativePredictions_.size())) {
        return notANumber;
    }
    return tentativePredictions_[static_cast<std::size_t>(offset * config_.numSpeakers + speaker)];
}

// Internal

void DiarizerTimeline::verifyPredictionCounts(std::size_t finalizedCount, std::size_t tentativeCount) const {
    const int slots = config_.numSpeakers;
    const auto misaligned = [slots](std::size_t count) {
        // With zero slots, only empty arrays pass, which also keeps the modulo from dividing by
        // zero.
        return slots == 0 ? count != 0 : count % static_cast<std::size_t>(slots) != 0;
    };
    if (misaligned(finalizedCount)) {
        throw DiarizerTimelineError::misalignedFinalizedPredictions(finalizedCount, slots);
    }
    if (misaligned(tentativeCount)) {
        throw DiarizerTimelineError::misalignedTentativePredictions(tentativeCount, slots);
    }
}

std::int64_t DiarizerTimeline::framesIn(std::size_t valueCount) const {
    // Zero slots give zero frames instead of dividing by zero. A partial trailing frame is cut
    // off.
    return config_.numSpeakers == 0
               ? 0
               : static_cast<std::int64_t>(valueCount / static_cast<std::size_t>(config_.numSpeakers));
}

void DiarizerTimeline::trimPredictions() {
    const std::int64_t storedFrames = framesIn(finalizedPredictions_.size());
    if (!config_.maxStoredFrames || storedFrames <= *config_.maxStoredFrames) {
        return;
    }
    // The oldest whole frames are dropped. For example, 3 slots, 120 frames stored and a limit of
    // 100 erase 20 frames, or 60 values, from the front. The cursor is untouched, so probability
    // still counts back correctly.
    const auto dropped = (storedFrames - *config_.maxStoredFrames) * config_.numSpeakers;
    finalizedPredictions_.erase(finalizedPredictions_.begin(),
                                finalizedPredictions_.begin() + static_cast<std::ptrdiff_t>(dropped));
}

// Segment derivation: one pass over a block, slot by slot, with hysteresis
// thresholds, pads, a minimum run and gap bridging. Only finalized passes
// store their end state; a tentative pass works on copies.

void DiarizerTimeline::updateSegments(std::span<const float> predictions, bool isFinalized,
                                      bool addTrailingTentative, PassOutput& output) {
    const int slots = config_.numSpeakers;
    const std::int64_t frames = framesIn(predictions.size());
    // Nothing is scanned with zero slots. An empty block still runs when a trailing tentative
    // segment may be due.
    if (slots == 0 || (frames == 0 && !addTrailingTentative)) {
        return;
    }
    const std::int64_t blockStart = finalizedCursorFrame_;
    const std::int64_t blockEnd = blockStart + frames;
    const std::int64_t pads = config_.onsetPadFrames + config_.offsetPadFrames;
    // safeEnd leaves a margin of minFramesOff plus both pads before the block's end, and only a
    // pending segment ending before it is emitted as finalized. For example, with blockEnd 200,
    // pads 2 and 3 and minFramesOff 5, safeEnd is 190: a segment ending at 189 is emitted now,
    // while one ending at 192 stays pending.
    const std::int64_t safeEnd = blockEnd - config_.minFramesOff - pads;

    for (int slot = 0; slot < slots; ++slot) {
        // The scratch is copied, and only a finalized pass writes it back. Tentative frames
        // therefore never change the state the next chunk resumes from.
        SegmentScratch scratch = scratches_[static_cast<std::size_t>(slot)];
        for (std::int64_t i = 0; i < frames; ++i) {
            const float value = predictions[static_cast<std::size_t>(i * slots + slot)];
            scanFrame(slot, scratch, blockStart + i, value, isFinalized, output);
        }
        if (isFinalized) {
            // An open run stays in the scratch and continues into the next chunk. Only the pending
            // segment is emitted and cleared here.
            if (scratch.hasSegment && scratch.endFrame < safeEnd) {
                emit(slot, scratch.startFrame, scratch.endFrame, scratch.activitySum, scratch.activeFrameCount, true,
                     output);
                scratch.hasSegment = false;
                scratch.activitySum = 0.0F;
                scratch.activeFrameCount = 0;
            }
            scratches_[static_cast<std::size_t>(slot)] = scratch;
            continue;
        }
        // A tentative pass shows pending segments as tentative output. A finalized pass keeps them
        // pending, because the next chunk may still merge into them.
        if (scratch.hasSegment) {
            emit(slot, scratch.startFrame, scratch.endFrame, scratch.activitySum, scratch.activeFrameCount, false,
                 output);
        }
        if (addTrailingTentative && scratch.speaking) {
            emitTrailing(slot, scratch, blockEnd, output);
        }
    }
}

void DiarizerTimeline::scanFrame(int slot, SegmentScratch& scratch, std::int64_t frame, float value,
                                 bool isFinalized, PassOutput& output) {
    // minimumRun includes both pads. For example, with pads 2 and 3 and minFramesOn 4, an onset at
    // 50 starts the run at 48, and the run must end at 57 or later. That end is reached when the
    // first frame below the offset threshold is 54 or later.
    const std::int64_t minimumRun = config_.onsetPadFrames + config_.offsetPadFrames + config_.minFramesOn;
    if (scratch.speaking) {
        // Hysteresis: staying on needs only value >= offsetThreshold, while switching on needs
        // value > onsetThreshold.
        if (value >= config_.offsetThreshold) {
            scratch.unmergedActiveFrameCount += 1;
            // Each active frame adds its value passed through the configured evaluation function.
            // emit later divides the sum by the frame count.
            scratch.unmergedActivitySum += evaluationFunction(config_.activityType)(value);
            return;
        }
        // Below the offset threshold, or not a number.
        scratch.speaking = false;
        const std::int64_t end = frame + config_.offsetPadFrames;
        // A run that is long enough is folded into the pending segment. The segment's start was
        // set either at this run's onset or earlier, if the run merged into it.
        if (end >= scratch.unmergedStartFrame + minimumRun) {
            scratch.endFrame = end;
            scratch.activitySum += scratch.unmergedActivitySum;
            scratch.activeFrameCount += scratch.unmergedActiveFrameCount;
            scratch.hasSegment = true;
        } else {
            // The run is dropped; a segment it had joined is pending again, unchanged.
            scratch.hasSegment = scratch.endFrame >= scratch.startFrame + minimumRun;
        }
        return;
    }
    // The test is written as a negation, so a NaN value never starts a run.
    if (!(value > config_.onsetThreshold)) {
        return;
    }
    const std::int64_t start = frame - config_.onsetPadFrames;
    scratch.unmergedStartFrame = start;
    scratch.unmergedActivitySum = evaluationFunction(config_.activityType)(value);
    scratch.unmergedActiveFrameCount = 1;
    scratch.speaking = true;
    // With no pending segment, the run starts a new one. A pending segment merges when the new
    // padded start is at most minFramesOff past its end. For example, with end 60 and minFramesOff
    // 5, a start at 65 merges, while a start at 66 emits the old segment first.
    if (!scratch.hasSegment) {
        scratch.startFrame = start;
    } else if (scratch.endFrame + config_.minFramesOff < start) {
        emit(slot, scratch.startFrame, scratch.endFrame, scratch.activitySum, scratch.activeFrameCount, isFinalized,
             output);
        scratch.startFrame = start;
        scratch.activitySum = 0.0F;
        scratch.activeFrameCount = 0;
    }
    // While the run is open, no segment counts as pending. It becomes pending again when the run
    // closes long enough, or through the drop branch if its stored range still meets the minimum.
    scratch.hasSegment = false;
}

void DiarizerTimeline::emitTrailing(int slot, const SegmentScratch& scratch, std::int64_t blockEnd,
                                    PassOutput& output) {
    const std::int64_t minimumRun = config_.onsetPadFrames + config_.offsetPadFrames + config_.minFramesOn;
    const std::int64_t end = blockEnd + config_.offsetPadFrames;
    // The open run is cut at the block's end plus the offset pad, as if it stopped there. If even
    // the span from the segment's start is too short, nothing shows.
    if (end < scratch.startFrame + minimumRun) {
        return;
    }
    // For example, with blockEnd 300 and offset pad 3 the end is 303. A run from 295 with
    // minimumRun 9 needs 304, so only a merged segment starting at 270 would show, up to its
    // stored end.
    if (end >= scratch.unmergedStartFrame + minimumRun) {
        // The sums combine the pending segment and the open run, just as a long enough closed run
        // would have merged them.
        emit(slot, scratch.startFrame, end, scratch.activitySum + scratch.unmergedActivitySum,
             scratch.activeFrameCount + scratch.unmergedActiveFrameCount, false, output);
    } else {
        // The open run is still too short; only the segment it joined shows.
        emit(slot, scratch.startFrame, scratch.endFrame, scratch.activitySum, scratch.activeFrameCount, false,
             output);
    }
}

void DiarizerTimeline::emit(int slot, std::int64_t start, std::int64_t end, float activitySum,
                            std::int64_t frameCount, bool finalized, PassOutput& output) {
    // Activity is the mean over the frames that were actually active, from onset to the last frame
    // at or above the offset threshold, with pads excluded. With no frames it is 0.
    const float activity = frameCount < 1 ? 0.0F : activitySum / static_cast<float>(frameCount);
    DiarizerSegment segment(slot, start, end, finalized, config_.frameDurationSeconds, activity);
    // With storeSegments set, a missing speaker is created for the slot on its first segment. The
    // output list is filled in either case, finalized or tentative according to the flag.
    if (config_.storeSegments) {
        std::shared_ptr<DiarizerSpeaker>& speaker = speakers_[slot];
        if (!speaker) {
            speaker = std::make_shared<DiarizerSpeaker>(platform::foundation::Uuid::random(), slot);
        }
        speaker->append(segment);
    }
    (finalized ? output.finalized : output.tentative).push_back(std::move(segment));
}

}  // namespace tessaro
