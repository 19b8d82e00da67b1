#pragma once

#include "engine/Diarizer/Clustering/RawEmbedding.hpp"
#include "engine/Diarizer/Clustering/Speaker.hpp"

#include "platform/foundation/Date.hpp"
#include "platform/foundation/Uuid.hpp"

#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace tessaro {

// Thresholds of the assignment decision. They are independent of the speaker
// database's own.
struct AssignmentConfig {
    float maxDistanceForAssignment;
    float maxDistanceForUpdate;
    float minSpeakerDuration;  // seconds, for an update and to create a speaker
    float minSegmentDuration;  // seconds, for an assignment outside the very-close range

    static const AssignmentConfig& macOS();
    static const AssignmentConfig& iOS();
    static const AssignmentConfig& current();  // the same values as macOS
};

struct AssignmentDecision {
    bool shouldAssign;
    bool shouldUpdate;
    float confidence;  // 1 - distance
    std::string reason;
};

struct SpeakerCreationParams {
    // A missing name is "Speaker " followed by the identifier.
    SpeakerCreationParams(std::string id, std::optional<std::string> name, float duration,
                          std::vector<float> embedding, platform::foundation::Date createdAt,
                          platform::foundation::Date updatedAt);

    std::string id;
    std::string name;
    float duration;
    std::vector<float> embedding;
    platform::foundation::Date createdAt;
    platform::foundation::Date updatedAt;
};

struct SpeakerCreationFailure {
    std::string reason;
};

using SpeakerCreationResult = std::variant<SpeakerCreationParams, SpeakerCreationFailure>;

struct SpeakerUpdateResult {
    std::optional<std::vector<float>> updatedMainEmbedding;
    std::vector<RawEmbedding> updatedRawEmbeddings;
    float updatedDuration;
    bool shouldRecalculate;
};

// Stateless rules for comparing and maintaining speaker embeddings, for
// callers that keep speakers and raw embeddings themselves. Nothing throws:
// unusable input gives +infinity, false or nothing, with a log line.
class SpeakerUtilities {
public:
    SpeakerUtilities() = delete;

    struct ClosestSpeaker {
        std::optional<Speaker> speaker;
        float distance;
    };
    struct RawEmbeddingAddition {
        std::vector<RawEmbedding> updated;
        bool shouldRecalculate;
    };
    struct RawEmbeddingRemoval {
        std::vector<RawEmbedding> updated;
        std::optional<RawEmbedding> removed;
        bool shouldRecalculate;
    };
    struct SpeakerMerge {
        std::vector<RawEmbedding> mergedRaw;
        float mergedDuration;
        std::optional<std::vector<float>> newMainEmbedding;
    };

    // 0 for the same direction to 2 for opposite; +infinity when the vectors
    // cannot be compared. Vectors of unit length within 0.001 skip the norms.
    static float cosineDistance(std::span<const float> a, std::span<const float> b);
    // The same with a's sum of squares given, for searches that compare one
    // vector with many.
    static float cosineDistance(std::span<const float> a, std::span<const float> b, float sumOfSquaresA);
    static float sumOfSquares(std::span<const float> vector);
    static bool validateEmbedding(std::span<const float> embedding, float minMagnitude);
    static AssignmentDecision shouldAssignSpeaker(float distance, float duration, const AssignmentConfig& config);
    // The first of equally near candidates wins.
    static ClosestSpeaker findClosestSpeaker(std::span<const float> embedding, const std::vector<Speaker>& candidates);
    static SpeakerCreationResult validateSpeakerCreation(const std::string& id, std::optional<std::string> name,
                                                         float duration, std::span<const float> embedding,
                                                         const AssignmentConfig& config);
    static std::optional<Speaker> createSpeaker(const std::string& id, std::optional<std::string> name,
                                                float duration, std::span<const float> embedding,
                                                const AssignmentConfig& config);
    static std::optional<std::vector<float>> updateEmbedding(std::span<const float> current,
                                                             std::span<const float> newEmbedding, float alpha);
    // Nothing for an embedding that fails the check or a capacity below 1.
    static std::optional<RawEmbeddingAddition> addRawEmbedding(const std::vector<RawEmbedding>& list,
                                                               platform::foundation::Uuid segmentId,
                                                               std::span<const float> embedding,
                                                               platform::foundation::Date timestamp,
                                                               std::ptrdiff_t maxCapacity);
    static RawEmbeddingRemoval removeRawEmbedding(const std::vector<RawEmbedding>& list,
                                                  const platform::foundation::Uuid& segmentId);
    static std::optional<SpeakerUpdateResult> updateSpeakerWithSegment(
        std::span<const float> currentMainEmbedding, const std::vector<RawEmbedding>& currentRawEmbeddings,
        float currentDuration, float segmentDuration, std::span<const float> segmentEmbedding,
        platform::foundation::Uuid segmentId, float alpha, float minSegmentDuration);
    // Keeps the `maxCapacity` newest entries, oldest first; a capacity below 1 keeps nothing.
    static SpeakerMerge mergeSpeakers(const std::vector<RawEmbedding>& speaker1Raw, float speaker1Duration,
                                      const std::vector<RawEmbedding>& speaker2Raw, float speaker2Duration,
                                      std::ptrdiff_t maxCapacity);
    static std::optional<std::vector<float>> averageEmbeddings(const std::vector<std::vector<float>>& embeddings);
};

}  // namespace tessaro
