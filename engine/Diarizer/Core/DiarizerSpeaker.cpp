/*
 * Keeps one speaker's name, slot and two segment lists, finalized and tentative, each group behind
 * its own mutex. Accessors return copies made under the lock, so a caller never holds a reference
 * into a list another thread may change. Tentative segments accumulate until finalize moves them
 * onto the finalized list, or until clearTentative drops them. The pop operations take from the
 * tentative list first. takeSnapshot and rollback hold both mutexes at once, so slot, name and
 * segments are read or replaced as a single step.
 */
#include "engine/Diarizer/Core/DiarizerSpeaker.hpp"

#include <utility>

namespace tessaro {
namespace {

using Segments = std::vector<DiarizerSegment>;

// Adds up each segment's own duration in seconds. Each term uses that segment's frame duration, so
// segments with different frame durations still add correctly.
float totalDuration(const Segments& segments) {
    float total = 0.0F;
    for (const DiarizerSegment& segment : segments) {
        total += segment.duration();
    }
    return total;
}

// Adds up lengths in whole frames and gives the frame counts behind the num*SpeechFrames
// accessors.
std::int64_t totalFrames(const Segments& segments) {
    std::int64_t total = 0;
    for (const DiarizerSegment& segment : segments) {
        total += segment.length();
    }
    return total;
}

// The last element is moved into a local before pop_back destroys it. An empty list returns
// nullopt rather than calling back() on an empty vector.
std::optional<DiarizerSegment> popBack(Segments& segments) {
    if (segments.empty()) {
        return std::nullopt;
    }
    DiarizerSegment last = std::move(segments.back());
    segments.pop_back();
    return last;
}

}  // namespace

DiarizerSpeaker::DiarizerSpeaker(platform::foundation::Uuid id, int index, std::optional<std::string> name)
    : id_(id), name_(std::move(name)), index_(index) {}

// Both segment lists are copied out of the snapshot, so the snapshot stays usable for later
// rollbacks.
DiarizerSpeaker::DiarizerSpeaker(const Snapshot& snapshot)
    : id_(platform::foundation::Uuid::random()),
      name_(snapshot.name),
      index_(snapshot.index),
      finalizedSegments_(snapshot.finalizedSegments),
      tentativeSegments_(snapshot.tentativeSegments) {}

std::optional<std::string> DiarizerSpeaker::name() const {
    std::lock_guard lock(identityLock_);
    return name_;
}

int DiarizerSpeaker::index() const {
    std::lock_guard lock(identityLock_);
    return index_;
}

void DiarizerSpeaker::rename(std::optional<std::string> name) {
    std::lock_guard lock(identityLock_);
    name_ = std::move(name);
}

void DiarizerSpeaker::reassign(int slot) {
    std::lock_guard lock(identityLock_);
    index_ = slot;
}

std::vector<DiarizerSegment> DiarizerSpeaker::finalizedSegments() const {
    std::lock_guard lock(segmentLock_);
    return finalizedSegments_;
}

void DiarizerSpeaker::setFinalizedSegments(std::vector<DiarizerSegment> segments) {
    std::lock_guard lock(segmentLock_);
    finalizedSegments_ = std::move(segments);
}

std::vector<DiarizerSegment> DiarizerSpeaker::tentativeSegments() const {
    std::lock_guard lock(segmentLock_);
    return tentativeSegments_;
}

void DiarizerSpeaker::setTentativeSegments(std::vector<DiarizerSegment> segments) {
    std::lock_guard lock(segmentLock_);
    tentativeSegments_ = std::move(segments);
}

std::string DiarizerSpeaker::description() const {
    std::lock_guard lock(identityLock_);
    // Reads name and slot under the same lock, so a concurrent rename or reassign cannot mix an
    // old name check with a new slot.
    return name_ ? *name_ : "Speaker " + std::to_string(index_);
}

bool DiarizerSpeaker::hasSegments() const {
    std::lock_guard lock(segmentLock_);
    return !finalizedSegments_.empty() || !tentativeSegments_.empty();
}

std::size_t DiarizerSpeaker::segmentCount() const {
    std::lock_guard lock(segmentLock_);
    return finalizedSegments_.size() + tentativeSegments_.size();
}

std::size_t DiarizerSpeaker::finalizedSegmentCount() const {
    std::lock_guard lock(segmentLock_);
    return finalizedSegments_.size();
}

std::size_t DiarizerSpeaker::tentativeSegmentCount() const {
    std::lock_guard lock(segmentLock_);
    return tentativeSegments_.size();
}

std::optional<DiarizerSegment> DiarizerSpeaker::lastSegment() const {
    std::lock_guard lock(segmentLock_);
    if (!tentativeSegments_.empty()) {
        return tentativeSegments_.back();
    }
    if (!finalizedSegments_.empty()) {
        return finalizedSegments_.back();
    }
    return std::nullopt;
}

float DiarizerSpeaker::speechDuration() const {
    std::lock_guard lock(segmentLock_);
    return totalDuration(finalizedSegments_) + totalDuration(tentativeSegments_);
}

float DiarizerSpeaker::finalizedSpeechDuration() const {
    std::lock_guard lock(segmentLock_);
    return totalDuration(finalizedSegments_);
}

float DiarizerSpeaker::tentativeSpeechDuration() const {
    std::lock_guard lock(segmentLock_);
    return totalDuration(tentativeSegments_);
}

std::int64_t DiarizerSpeaker::numSpeechFrames() const {
    std::lock_guard lock(segmentLock_);
    return totalFrames(finalizedSegments_) + totalFrames(tentativeSegments_);
}

std::int64_t DiarizerSpeaker::numFinalizedSpeechFrames() const {
    std::lock_guard lock(segmentLock_);
    return totalFrames(finalizedSegments_);
}

std::int64_t DiarizerSpeaker::numTentativeSpeechFrames() const {
    std::lock_guard lock(segmentLock_);
    return totalFrames(tentativeSegments_);
}

void DiarizerSpeaker::finalize() {
    std::lock_guard lock(segmentLock_);
    // No sorting or merging happens here. The finalized list ends up as its old segments followed
    // by the tentative ones, in the order they were held.
    finalizedSegments_.insert(finalizedSegments_.end(), tentativeSegments_.begin(), tentativeSegments_.end());
    tentativeSegments_.clear();
}

void DiarizerSpeaker::reset() {
    std::lock_guard lock(segmentLock_);
    finalizedSegments_.clear();
    tentativeSegments_.clear();
}

void DiarizerSpeaker::rollback(const Snapshot& snapshot, bool keepingName) {
    // scoped_lock acquires both mutexes together with deadlock avoidance. Without it, a thread
    // holding one of them could block forever while waiting for the other. With keepingName set,
    // the current name survives while the slot and segments revert.
    std::scoped_lock lock(segmentLock_, identityLock_);
    index_ = snapshot.index;
    finalizedSegments_ = snapshot.finalizedSegments;
    tentativeSegments_ = snapshot.tentativeSegments;
    if (!keepingName) {
        name_ = snapshot.name;
    }
}

DiarizerSpeaker::Snapshot DiarizerSpeaker::takeSnapshot() const {
    std::scoped_lock lock(segmentLock_, identityLock_);
    return Snapshot{name_, index_, finalizedSegments_, tentativeSegments_};
}

void DiarizerSpeaker::clearTentative(bool keepingCapacity) {
    std::lock_guard lock(segmentLock_);
    // clear() keeps the allocation for the next round of appends. The timeline calls this with
    // true before each tentative pass refills the list.
    if (keepingCapacity) {
        tentativeSegments_.clear();
    } else {
        // Swapping with an empty temporary is what actually releases the buffer; clear() alone
        // would keep it.
        Segments().swap(tentativeSegments_);
    }
}

void DiarizerSpeaker::appendTentative(DiarizerSegment segment) {
    std::lock_guard lock(segmentLock_);
    tentativeSegments_.push_back(std::move(segment));
}

void DiarizerSpeaker::appendFinalized(DiarizerSegment segment) {
    std::lock_guard lock(segmentLock_);
    finalizedSegments_.push_back(std::move(segment));
}

void DiarizerSpeaker::append(DiarizerSegment segment) {
    std::lock_guard lock(segmentLock_);
    (segment.isFinalized ? finalizedSegments_ : tentativeSegments_).push_back(std::move(segment));
}

std::optional<DiarizerSegment> DiarizerSpeaker::popLastTentative() {
    std::lock_guard lock(segmentLock_);
    return popBack(tentativeSegments_);
}

std::optional<DiarizerSegment> DiarizerSpeaker::popLastFinalized() {
    std::lock_guard lock(segmentLock_);
    return popBack(finalizedSegments_);
}

std::optional<DiarizerSegment> DiarizerSpeaker::popLast(bool fromFinalized) {
    // Forwards to the chosen method without locking here, because each of those methods takes
    // segmentLock_ itself and a std::mutex cannot be locked twice by one thread.
    return fromFinalized ? popLastFinalized() : popLastTentative();
}

std::optional<DiarizerSegment> DiarizerSpeaker::popLast() {
    std::lock_guard lock(segmentLock_);
    // The list is chosen under the same lock as the pop, so no other thread can empty it between
    // the check and popBack.
    Segments* list = lastSegmentList();
    return list ? popBack(*list) : std::nullopt;
}

std::optional<DiarizerSegment> DiarizerSpeaker::popLastIf(
    const std::function<bool(const DiarizerSegment&)>& predicate) {
    std::lock_guard lock(segmentLock_);
    Segments* list = lastSegmentList();
    // back() is valid because lastSegmentList only returns a non-empty list. Testing and popping
    // under one lock guarantees that the segment the predicate approved is the one removed.
    if (list == nullptr || !predicate(list->back())) {
        return std::nullopt;
    }
    return popBack(*list);
}

// The caller must already hold segmentLock_. The returned pointer aims into this object's own
// lists and is meaningful only while that lock stays held.
std::vector<DiarizerSegment>* DiarizerSpeaker::lastSegmentList() {
    if (!tentativeSegments_.empty()) {
        return &tentativeSegments_;
    }
    return finalizedSegments_.empty() ? nullptr : &finalizedSegments_;
}

}  // namespace tessaro
