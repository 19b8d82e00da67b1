#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/Diarizer/Core/DiarizerSegment.hpp"
#include "platform/foundation/Uuid.hpp"

namespace tessaro {

// One speaker slot of a diarization timeline, shared by reference. The segment
// lists are guarded by one lock and the name and slot by another, so a
// `popLastIf` predicate may read the name and slot. Lock order: segments, then
// name and slot.
class DiarizerSpeaker {
public:
    struct Snapshot {
        std::optional<std::string> name;
        int index = 0;
        std::vector<DiarizerSegment> finalizedSegments;
        std::vector<DiarizerSegment> tentativeSegments;
    };

    explicit DiarizerSpeaker(platform::foundation::Uuid id = platform::foundation::Uuid::random(), int index = 0,
                             std::optional<std::string> name = std::nullopt);
    // A fresh identifier with the snapshot's slot, name and segments.
    explicit DiarizerSpeaker(const Snapshot& snapshot);

    DiarizerSpeaker(const DiarizerSpeaker&) = delete;
    DiarizerSpeaker& operator=(const DiarizerSpeaker&) = delete;

    const platform::foundation::Uuid& id() const { return id_; }
    std::optional<std::string> name() const;
    int index() const;
    // An absent name clears it.
    void rename(std::optional<std::string> name);
    void reassign(int slot);

    std::vector<DiarizerSegment> finalizedSegments() const;
    void setFinalizedSegments(std::vector<DiarizerSegment> segments);
    std::vector<DiarizerSegment> tentativeSegments() const;
    void setTentativeSegments(std::vector<DiarizerSegment> segments);

    // The name, or "Speaker " and the slot when there is none.
    std::string description() const;
    bool hasSegments() const;
    std::size_t segmentCount() const;
    std::size_t finalizedSegmentCount() const;
    std::size_t tentativeSegmentCount() const;
    // The last tentative segment, else the last finalized one.
    std::optional<DiarizerSegment> lastSegment() const;
    float speechDuration() const;
    float finalizedSpeechDuration() const;
    float tentativeSpeechDuration() const;
    std::int64_t numSpeechFrames() const;
    std::int64_t numFinalizedSpeechFrames() const;
    std::int64_t numTentativeSpeechFrames() const;

    // Moves the tentative segments, flags unchanged, to the end of the finalized list.
    void finalize();
    void reset();
    // Takes the snapshot's slot and segments, and its name unless keepingName.
    void rollback(const Snapshot& snapshot, bool keepingName);
    Snapshot takeSnapshot() const;
    void clearTentative(bool keepingCapacity);
    void appendTentative(DiarizerSegment segment);
    void appendFinalized(DiarizerSegment segment);
    // To the list its isFinalized flag names.
    void append(DiarizerSegment segment);
    std::optional<DiarizerSegment> popLastTentative();
    std::optional<DiarizerSegment> popLastFinalized();
    std::optional<DiarizerSegment> popLast(bool fromFinalized);
    // The last tentative segment, else the last finalized one.
    std::optional<DiarizerSegment> popLast();
    // Removes what popLast() would only when the predicate accepts it. The
    // predicate runs under the segment lock and must not touch this speaker's
    // segments; an exception from it removes nothing.
    std::optional<DiarizerSegment> popLastIf(const std::function<bool(const DiarizerSegment&)>& predicate);

private:
    std::vector<DiarizerSegment>* lastSegmentList();

    mutable std::mutex segmentLock_;
    mutable std::mutex identityLock_;
    const platform::foundation::Uuid id_;
    std::optional<std::string> name_;
    int index_;
    std::vector<DiarizerSegment> finalizedSegments_;
    std::vector<DiarizerSegment> tentativeSegments_;
};

}  // namespace tessaro
