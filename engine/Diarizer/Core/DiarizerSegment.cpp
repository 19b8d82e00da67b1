/*
 * Keeps a speaker segment as whole frames and derives every time in seconds by multiplying by the
 * segment's own frame duration. fromTimes rounds both times to frames through diarizerFrameCount
 * and then calls the frame constructor. A segment built from times therefore equals one built from
 * the same frames. absorb, extendEnd and extendStart use min and max, so they only widen the
 * range.
 */
#include "engine/Diarizer/Core/DiarizerSegment.hpp"

#include <algorithm>
#include <tuple>

#include "engine/Diarizer/Core/DiarizerTimelineConfig.hpp"

namespace tessaro {

// Each segment gets a new random identifier, which operator== and operator<=> ignore, so two equal
// segments can still have different ids.
DiarizerSegment::DiarizerSegment(int speakerIndex, std::int64_t startFrame, std::int64_t endFrame, bool finalized,
                                 float frameDurationSeconds, float activity)
    : speakerIndex(speakerIndex),
      startFrame(startFrame),
      endFrame(endFrame),
      isFinalized(finalized),
      activity(activity),
      id_(platform::foundation::Uuid::random()),
      frameDurationSeconds_(frameDurationSeconds) {}

DiarizerSegment DiarizerSegment::fromTimes(int speakerIndex, float startTime, float endTime, bool finalized,
                                           float frameDurationSeconds, float activity) {
    return DiarizerSegment(speakerIndex, diarizerFrameCount(startTime, frameDurationSeconds),
                           diarizerFrameCount(endTime, frameDurationSeconds), finalized, frameDurationSeconds,
                           activity);
}

float DiarizerSegment::startTime() const { return frameDurationSeconds_ * static_cast<float>(startFrame); }

float DiarizerSegment::endTime() const { return frameDurationSeconds_ * static_cast<float>(endFrame); }

float DiarizerSegment::duration() const { return frameDurationSeconds_ * static_cast<float>(length()); }

std::string DiarizerSegment::speakerLabel() const { return "Speaker " + std::to_string(speakerIndex); }

bool DiarizerSegment::overlaps(const DiarizerSegment& other) const {
    // Both ends are compared inclusively. For [0,5) and [5,9), 5 >= 5 and 9 >= 0 both hold, so the
    // two overlap although they share no frame.
    return endFrame >= other.startFrame && other.endFrame >= startFrame;
}

void DiarizerSegment::absorb(const DiarizerSegment& other) {
    const float ownLength = static_cast<float>(length());
    const float otherLength = static_cast<float>(other.length());
    const float total = ownLength + otherLength;
    // Both lengths are read before the range widens. For example, [0,4) at 0.5 absorbing [4,10) at
    // 0.8 gives (0.5*4 + 0.8*6)/10 = 0.68. Two empty segments give 0 instead of dividing by zero.
    activity = total > 0.0F ? (activity * ownLength + other.activity * otherLength) / total : 0.0F;
    startFrame = std::min(startFrame, other.startFrame);
    endFrame = std::max(endFrame, other.endFrame);
}

void DiarizerSegment::extendEnd(std::int64_t frame) { endFrame = std::max(endFrame, frame); }

void DiarizerSegment::extendStart(std::int64_t frame) { startFrame = std::min(startFrame, frame); }

bool DiarizerSegment::operator==(const DiarizerSegment& other) const {
    return startFrame == other.startFrame && endFrame == other.endFrame && speakerIndex == other.speakerIndex;
}

// The order is start frame, then end frame, then slot. These are the same three fields operator==
// compares, so equal segments are also equivalent in ordering.
std::strong_ordering DiarizerSegment::operator<=>(const DiarizerSegment& other) const {
    return std::tie(startFrame, endFrame, speakerIndex) <=>
           std::tie(other.startFrame, other.endFrame, other.speakerIndex);
}

}  // namespace tessaro
