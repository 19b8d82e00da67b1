/*
 * Implements stateless rules for speaker embeddings: cosine distance, quality checks, the
 * assign-or-update decision, nearest-speaker search, speaker creation, blending, and bounded
 * per-speaker histories of raw embeddings. validateEmbedding gates creation, blending and history
 * additions. A new segment flows through updateSpeakerWithSegment. That function normalises the
 * segment, appends it through addRawEmbedding to a history capped at 50, and blends it into the
 * main embedding through updateEmbedding. Lists passed in are copied and never edited; each
 * operation returns the new list with a flag telling the caller whether to recompute from it.
 */
#include "engine/Diarizer/Clustering/SpeakerUtilities.hpp"

#include "engine/Diarizer/Clustering/EmbeddingMean.hpp"
#include "engine/Diarizer/Clustering/ShortestNumber.hpp"
#include "engine/Diarizer/Offline/Utils/VDSPOperations.hpp"
#include "engine/Shared/AppLogger.hpp"
#include "engine/Shared/LoggerCategories.hpp"
#include "platform/dsp/VectorOps.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tessaro {
namespace {

using platform::foundation::Date;
using platform::foundation::Uuid;

// Returned as the distance of vectors that cannot be compared, and used as a search's starting
// best distance, so such vectors never win.
constexpr float infinity = std::numeric_limits<float>::infinity();
// Every quality check in this file requires an L2 norm strictly above this.
constexpr float minMagnitude = 0.1f;
// Distances below this are assigned whatever the segment's duration.
constexpr float veryCloseDistance = 0.2f;
// History cap used when a segment updates a speaker.
constexpr std::ptrdiff_t segmentHistoryCapacity = 50;

// Created on first use; a function-local static is initialised once even when first calls are
// concurrent.
const AppLogger& logger() {
    static const AppLogger instance{std::string(LoggerCategories::speakerUtilities)};
    return instance;
}

}  // namespace

const AssignmentConfig& AssignmentConfig::macOS() {
    // Field order: assignment distance 0.65, update distance 0.45, speaker duration 4 s, segment
    // duration 1 s.
    static const AssignmentConfig config{0.65f, 0.45f, 4.0f, 1.0f};
    return config;
}

const AssignmentConfig& AssignmentConfig::iOS() {
    // Differs from macOS only in the stricter assignment distance.
    static const AssignmentConfig config{0.55f, 0.45f, 4.0f, 1.0f};
    return config;
}

// Always the macOS values, on any platform.
const AssignmentConfig& AssignmentConfig::current() { return macOS(); }

// The default name reads this->id because the parameter has already been moved from. This works
// only because id is declared before name; reordering those members would read id before it is
// constructed.
SpeakerCreationParams::SpeakerCreationParams(std::string id, std::optional<std::string> name, float duration,
                                             std::vector<float> embedding, Date createdAt, Date updatedAt)
    : id(std::move(id)), name(name ? std::move(*name) : "Speaker " + this->id), duration(duration),
      embedding(std::move(embedding)), createdAt(createdAt), updatedAt(updatedAt) {}

float SpeakerUtilities::sumOfSquares(std::span<const float> vector) {
    return platform::dsp::dot(vector.data(), vector.data(), vector.size());
}

// The 0 passed for unusable pairs is never used, because the overload rejects those pairs before
// looking at it.
float SpeakerUtilities::cosineDistance(std::span<const float> a, std::span<const float> b) {
    const bool comparable = !a.empty() && a.size() == b.size();
    return cosineDistance(a, b, comparable ? sumOfSquares(a) : 0.0f);
}

float SpeakerUtilities::cosineDistance(std::span<const float> a, std::span<const float> b, float sumOfSquaresA) {
    // Checked before the loop so that b[i] stays in range.
    if (a.empty() || a.size() != b.size()) {
        logger().error("Invalid embeddings: a.count=" + std::to_string(a.size()) +
                       ", b.count=" + std::to_string(b.size()));
        return infinity;
    }
    // One pass for both sums: this is the inner step of every speaker search.
    // Each accumulates in index order, as platform::dsp::dot does.
    float dot = 0.0f;
    float sumOfSquaresB = 0.0f;
    for (std::size_t i = 0; i < a.size(); ++i) {
        dot += a[i] * b[i];
        sumOfSquaresB += b[i] * b[i];
    }
    // The negated comparisons also reject NaN sums and a negative given sumOfSquaresA.
    if (!(sumOfSquaresA > 0.0f) || !(sumOfSquaresB > 0.0f)) {
        logger().warning("Zero magnitude embedding detected");
        return infinity;
    }
    // Example: a = b = (0.6, 0.8) both have a sum of squares of 1, so the dot product 1 is the
    // similarity and the distance is 0.
    const bool unitLength = std::fabs(sumOfSquaresA - 1.0f) <= 0.001f && std::fabs(sumOfSquaresB - 1.0f) <= 0.001f;
    const float similarity =
        unitLength ? dot : dot / (std::sqrt(sumOfSquaresA) * std::sqrt(sumOfSquaresB));
    // Rounding can push similarity past ±1; clamping keeps the result within [0, 2]. For example,
    // (1, 0) against (-1, 0) gives 2.
    if (similarity <= -1.0f) return 2.0f;
    return 1.0f - std::min(similarity, 1.0f);
}

// Checks run in the order empty, magnitude, finiteness. A NaN element makes the norm NaN, so it
// fails as low magnitude. An infinite element passes the norm test and is caught by the last
// check.
bool SpeakerUtilities::validateEmbedding(std::span<const float> embedding, float minMagnitude) {
    if (embedding.empty()) {
        logger().error("Empty embedding");
        return false;
    }
    const float norm = std::sqrt(platform::dsp::dot(embedding.data(), embedding.data(), embedding.size()));
    if (!(norm > minMagnitude)) {
        logger().warning("Low magnitude embedding: " + shortestNumber(norm));
        return false;
    }
    if (!std::all_of(embedding.begin(), embedding.end(), [](float value) { return std::isfinite(value); })) {
        logger().error("Embedding contains NaN or Inf");
        return false;
    }
    return true;
}

// Example with the macOS values: distance 0.5 and 2 s assigns without an update, since an update
// needs 4 s and at most 0.45. Distance 0.1 and 0.3 s still assigns. Distance 0.5 and 0.5 s fails
// as too short, and distance 0.7 fails as too far.
AssignmentDecision SpeakerUtilities::shouldAssignSpeaker(float distance, float duration,
                                                         const AssignmentConfig& config) {
    // Negative beyond distance 1, and -infinity for incomparable vectors.
    const float confidence = 1.0f - distance;
    if (distance < veryCloseDistance) {
        // Very close matches skip the segment-duration check but still need minSpeakerDuration to
        // update.
        return {true, duration >= config.minSpeakerDuration, confidence, "Very high confidence match"};
    }
    if (distance < config.maxDistanceForAssignment && duration >= config.minSegmentDuration) {
        const bool update = duration >= config.minSpeakerDuration && distance <= config.maxDistanceForUpdate;
        return {true, update, confidence, "Sufficient confidence and duration"};
    }
    // The reason is chosen by distance alone, so a segment that is both far and short is reported
    // as too far.
    const char* reason = distance < config.maxDistanceForAssignment ? "Duration too short" : "Distance too far";
    return {false, false, confidence, reason};
}

// The embedding's sum of squares is computed once for all candidates. A strict < keeps the first
// of equal candidates and never picks an incomparable one. An empty or all-incomparable list
// therefore yields no speaker and +infinity. The winner is returned by value.
SpeakerUtilities::ClosestSpeaker SpeakerUtilities::findClosestSpeaker(std::span<const float> embedding,
                                                                      const std::vector<Speaker>& candidates) {
    const Speaker* best = nullptr;
    float bestDistance = infinity;
    const float embeddingSquares = sumOfSquares(embedding);
    for (const Speaker& candidate : candidates) {
        const float distance = cosineDistance(embedding, candidate.currentEmbedding, embeddingSquares);
        if (distance < bestDistance) {
            best = &candidate;
            bestDistance = distance;
        }
    }
    if (best == nullptr) return {std::nullopt, infinity};
    return {*best, bestDistance};
}

// Duration is checked before the embedding, so a short segment fails on its duration even when the
// vector is also bad. The stored embedding is L2-normalised, and both timestamps hold the same
// moment.
SpeakerCreationResult SpeakerUtilities::validateSpeakerCreation(const std::string& id,
                                                                std::optional<std::string> name, float duration,
                                                                std::span<const float> embedding,
                                                                const AssignmentConfig& config) {
    if (duration < config.minSpeakerDuration) {
        return SpeakerCreationFailure{"Duration " + shortestNumber(duration) + " < minimum " +
                                      shortestNumber(config.minSpeakerDuration)};
    }
    if (!validateEmbedding(embedding, minMagnitude)) {
        return SpeakerCreationFailure{"Invalid embedding: failed quality checks"};
    }
    const Date now = Date::now();
    return SpeakerCreationParams(id, std::move(name), duration, VDSPOperations::l2Normalize(embedding), now, now);
}

std::optional<Speaker> SpeakerUtilities::createSpeaker(const std::string& id, std::optional<std::string> name,
                                                       float duration, std::span<const float> embedding,
                                                       const AssignmentConfig& config) {
    const auto result = validateSpeakerCreation(id, std::move(name), duration, embedding, config);
    // Failures are logged here and turned into an empty result.
    if (const auto* failure = std::get_if<SpeakerCreationFailure>(&result)) {
        logger().error("Failed to create speaker: " + failure->reason);
        return std::nullopt;
    }
    const auto& params = std::get<SpeakerCreationParams>(result);
    return Speaker(params.id, params.name, params.embedding, params.duration, params.createdAt, params.updatedAt,
                   false);
}

// Both inputs are normalised before mixing, so alpha weighs directions rather than magnitudes;
// only the new vector must pass the quality check. Example: alpha 0.9, current (1, 0) and new (0,
// 1) blend to (0.9, 0.1), renormalised to about (0.994, 0.110).
std::optional<std::vector<float>> SpeakerUtilities::updateEmbedding(std::span<const float> current,
                                                                    std::span<const float> newEmbedding,
                                                                    float alpha) {
    if (current.empty() || current.size() != newEmbedding.size() || !validateEmbedding(newEmbedding, minMagnitude)) {
        logger().error("Invalid embeddings for update");
        return std::nullopt;
    }
    const std::vector<float> currentUnit = VDSPOperations::l2Normalize(current);
    std::vector<float> blend = VDSPOperations::l2Normalize(newEmbedding);
    for (std::size_t i = 0; i < blend.size(); ++i) blend[i] = alpha * currentUnit[i] + (1.0f - alpha) * blend[i];
    return VDSPOperations::l2Normalize(blend);
}

std::optional<SpeakerUtilities::RawEmbeddingAddition> SpeakerUtilities::addRawEmbedding(
    const std::vector<RawEmbedding>& list, Uuid segmentId, std::span<const float> embedding, Date timestamp,
    std::ptrdiff_t maxCapacity) {
    if (maxCapacity < 1) {
        logger().error("Invalid raw embedding capacity: " + std::to_string(maxCapacity));
        return std::nullopt;
    }
    if (!validateEmbedding(embedding, minMagnitude)) {
        logger().warning("Invalid embedding for segment " + segmentId.string());
        return std::nullopt;
    }
    std::vector<RawEmbedding> updated = list;
    // The front entry, the oldest, is dropped once. A list of 50 with capacity 50 stays at 50, but
    // a list already longer than the capacity does not shrink.
    if (static_cast<std::ptrdiff_t>(updated.size()) >= maxCapacity) updated.erase(updated.begin());
    updated.emplace_back(segmentId, std::vector<float>(embedding.begin(), embedding.end()), timestamp);
    // Recalculation is suggested only once there are at least three entries.
    const bool shouldRecalculate = updated.size() > 2;
    return RawEmbeddingAddition{std::move(updated), shouldRecalculate};
}

SpeakerUtilities::RawEmbeddingRemoval SpeakerUtilities::removeRawEmbedding(const std::vector<RawEmbedding>& list,
                                                                           const Uuid& segmentId) {
    std::vector<RawEmbedding> updated = list;
    // Only the first entry with this segment id is removed; later duplicates stay.
    const auto found = std::find_if(updated.begin(), updated.end(),
                                    [&](const RawEmbedding& entry) { return entry.segmentId() == segmentId; });
    if (found == updated.end()) return {std::move(updated), std::nullopt, false};
    // Moved out before erase, which would invalidate the iterator.
    RawEmbedding removed = std::move(*found);
    updated.erase(found);
    // Removing the last entry leaves nothing to recompute from.
    const bool shouldRecalculate = !updated.empty();
    return {std::move(updated), std::move(removed), shouldRecalculate};
}

std::optional<SpeakerUpdateResult> SpeakerUtilities::updateSpeakerWithSegment(
    std::span<const float> currentMainEmbedding, const std::vector<RawEmbedding>& currentRawEmbeddings,
    float currentDuration, float segmentDuration, std::span<const float> segmentEmbedding, Uuid segmentId,
    float alpha, float minSegmentDuration) {
    // Short or failing segments change nothing; the history receives the normalised vector stamped
    // with the current time.
    if (segmentDuration < minSegmentDuration || !validateEmbedding(segmentEmbedding, minMagnitude)) {
        return std::nullopt;
    }
    const std::vector<float> normalized = VDSPOperations::l2Normalize(segmentEmbedding);
    auto addition = addRawEmbedding(currentRawEmbeddings, segmentId, normalized, Date::now(), segmentHistoryCapacity);
    if (!addition) return std::nullopt;
    // The main embedding can come back empty, for instance on a length mismatch, while the history
    // and the duration still advance.
    return SpeakerUpdateResult{updateEmbedding(currentMainEmbedding, normalized, alpha), std::move(addition->updated),
                               currentDuration + segmentDuration, addition->shouldRecalculate};
}

// Speaker 1's entries precede speaker 2's in the list given to retainNewest. The new main
// embedding is the mean of the retained entries only, and the durations simply add.
SpeakerUtilities::SpeakerMerge SpeakerUtilities::mergeSpeakers(const std::vector<RawEmbedding>& speaker1Raw,
                                                               float speaker1Duration,
                                                               const std::vector<RawEmbedding>& speaker2Raw,
                                                               float speaker2Duration, std::ptrdiff_t maxCapacity) {
    std::vector<RawEmbedding> joined = speaker1Raw;
    joined.insert(joined.end(), speaker2Raw.begin(), speaker2Raw.end());
    std::vector<RawEmbedding> retained = retainNewest(std::move(joined), maxCapacity);
    auto mean = normalizedMean(retained, [](const RawEmbedding& entry) -> const std::vector<float>& {
        return entry.embedding();
    });
    return {std::move(retained), speaker1Duration + speaker2Duration, std::move(mean)};
}

std::optional<std::vector<float>> SpeakerUtilities::averageEmbeddings(
    const std::vector<std::vector<float>>& embeddings) {
    // The projection passes each vector through unchanged, so the same mean helper serves both
    // here and mergeSpeakers.
    return normalizedMean(embeddings, [](const std::vector<float>& vector) -> const std::vector<float>& {
        return vector;
    });
}

}  // namespace tessaro
