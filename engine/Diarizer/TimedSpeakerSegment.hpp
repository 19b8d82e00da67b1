/*
 * Holds one speaker's time span with its embedding and quality score, under a randomly drawn
 * identifier.
 */
#pragma once

#include "platform/foundation/Uuid.hpp"

#include <string>
#include <vector>

namespace tessaro {

// One speaker turn; every construction makes a new identity.
struct TimedSpeakerSegment {
    TimedSpeakerSegment(std::string speakerId, std::vector<float> embedding, float startTimeSeconds,
                        float endTimeSeconds, float qualityScore)
        : speakerId(std::move(speakerId)),
          embedding(std::move(embedding)),
          startTimeSeconds(startTimeSeconds),
          endTimeSeconds(endTimeSeconds),
          qualityScore(qualityScore) {}

    // Not clamped: an end before the start gives a negative duration.
    float durationSeconds() const { return endTimeSeconds - startTimeSeconds; }

    // Drawn at construction; the implicit copy keeps it, so a copied segment shares its original's
    // id.
    platform::foundation::Uuid id = platform::foundation::Uuid::random();
    std::string speakerId;
    std::vector<float> embedding;
    float startTimeSeconds;
    float endTimeSeconds;
    float qualityScore;
};

}  // namespace tessaro
