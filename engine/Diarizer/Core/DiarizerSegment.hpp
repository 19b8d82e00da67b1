#pragma once

#include <compare>
#include <cstdint>
#include <string>

#include "platform/foundation/Uuid.hpp"

namespace tessaro {

// One speaker's speech over the half-open frame range [startFrame, endFrame).
// Equality and ordering look at the frames and the slot only.
class DiarizerSegment {
public:
    DiarizerSegment(int speakerIndex, std::int64_t startFrame, std::int64_t endFrame, bool finalized,
                    float frameDurationSeconds, float activity = 0.0F);
    // Times in seconds, each placed on the nearest frame (halves away from
    // zero); throws std::invalid_argument when a frame is not finite or leaves 64 bits.
    static DiarizerSegment fromTimes(int speakerIndex, float startTime, float endTime, bool finalized,
                                     float frameDurationSeconds, float activity = 0.0F);

    const platform::foundation::Uuid& id() const { return id_; }
    float frameDurationSeconds() const { return frameDurationSeconds_; }

    float startTime() const;
    float endTime() const;
    std::int64_t length() const { return endFrame - startFrame; }
    float duration() const;
    std::string speakerLabel() const;

    // Segments that only touch count as overlapping.
    bool overlaps(const DiarizerSegment& other) const;
    // Covers both ranges; the activity becomes their length-weighted mean.
    void absorb(const DiarizerSegment& other);
    void extendEnd(std::int64_t frame);
    void extendStart(std::int64_t frame);

    bool operator==(const DiarizerSegment& other) const;
    std::strong_ordering operator<=>(const DiarizerSegment& other) const;

    int speakerIndex;
    std::int64_t startFrame;
    std::int64_t endFrame;
    bool isFinalized;  // derived from finalized predictions
    float activity;    // mean activity of the segment's speech frames

private:
    platform::foundation::Uuid id_;
    float frameDurationSeconds_;
};

}  // namespace tessaro
