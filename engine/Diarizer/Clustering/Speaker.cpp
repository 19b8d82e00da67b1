/*
 * Keeps a speaker's main embedding in step with a capped, oldest-first history of unit-length raw
 * embeddings. Additions are filtered by energy and go through appendRawEmbedding, which drops the
 * oldest entry at the cap and resets the main embedding to the normalised history mean.
 * updateMainEmbedding then blends the newest vector into that mean. Removal and merging reshape
 * the history and recompute the same mean, while the update count saturates instead of
 * overflowing.
 */
#include "engine/Diarizer/Clustering/Speaker.hpp"

#include "engine/Diarizer/Clustering/EmbeddingMean.hpp"
#include "engine/Diarizer/Clustering/FiniteEmbedding.hpp"
#include "engine/Diarizer/Offline/Utils/VDSPOperations.hpp"
#include "engine/Shared/StoredDefaults.hpp"
#include "platform/dsp/VectorOps.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tessaro {
namespace {

using platform::foundation::Date;
using platform::foundation::Uuid;

// A vector worth keeping has some energy and no value that would turn a
// normalised mean into NaN for good. Gives the sum of squares of one that is.
std::optional<float> energyWorthKeeping(std::span<const float> vector) {
    // The dot product of the vector with itself is its squared length.
    const float energy = platform::dsp::dot(vector.data(), vector.data(), vector.size());
    // A finite sum of squares already rules out infinite and NaN values.
    if (!std::isfinite(energy) &&
        !std::all_of(vector.begin(), vector.end(), [](float value) { return std::isfinite(value); })) {
        return std::nullopt;
    }
    // The negated comparison also rejects NaN and empty vectors. The threshold of 0.01 on the
    // squared length corresponds to a length of 0.1.
    if (!(energy > 0.01f)) return std::nullopt;
    return energy;
}

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    // __builtin_add_overflow, a GCC and Clang builtin, reports signed overflow instead of
    // wrapping; on overflow the result clamps toward the sign of b.
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

}  // namespace

Speaker::Speaker(std::optional<std::string> id, std::optional<std::string> name,
                 std::span<const float> currentEmbedding, float duration, std::optional<Date> createdAt,
                 std::optional<Date> updatedAt, bool isPermanent)
    : id_(id ? std::move(*id) : Uuid::random().string()),
      name(name ? std::move(*name) : id_),
      currentEmbedding(VDSPOperations::l2Normalize(FiniteEmbedding::checked(currentEmbedding))),
      duration(duration),
      updateCount(StoredDefaults::Speaker::updateCount),
      isPermanent(isPermanent) {
    // A single clock reading makes both dates equal when both are missing.
    const Date now = Date::now();
    this->createdAt = createdAt.value_or(now);
    this->updatedAt = updatedAt.value_or(now);
}

void Speaker::updateMainEmbedding(float segmentDuration, std::span<const float> embedding, Uuid segmentId,
                                  float alpha) {
    const auto energy = energyWorthKeeping(embedding);
    if (!energy) return;
    std::vector<float> normalized = VDSPOperations::l2Normalize(embedding, *energy);
    // A finite energy leaves a unit vector, which the history takes without a
    // second check or normalisation; an overflowing one leaves zeros, which it
    // would refuse.
    if (std::isfinite(*energy)) appendRawEmbedding(RawEmbedding::restored(segmentId, normalized, Date::now()));
    // When the append above ran, currentEmbedding already holds the history mean, so this blends
    // the mean with the newest vector: alpha 0.7 gives 0.7 × mean + 0.3 × newest, renormalised. If
    // the lengths differ, the main embedding is left as it is.
    if (currentEmbedding.size() == normalized.size()) {
        for (std::size_t i = 0; i < normalized.size(); ++i) {
            normalized[i] = alpha * currentEmbedding[i] + (1.0f - alpha) * normalized[i];
        }
        currentEmbedding = VDSPOperations::l2Normalize(normalized);
    }
    // Duration, time and count advance whenever the energy test passed, even if the lengths
    // differed.
    duration += segmentDuration;
    updatedAt = Date::now();
    updateCount = saturatingAdd(updateCount, 1);
}

void Speaker::addRawEmbedding(RawEmbedding entry) {
    if (!energyWorthKeeping(entry.embedding())) return;
    appendRawEmbedding(std::move(entry));
}

void Speaker::appendRawEmbedding(RawEmbedding entry) {
    // Dropping from the front keeps the history oldest first and at most maxRawEmbeddings long;
    // for example, the 51st append removes the first entry.
    if (rawEmbeddings.size() >= maxRawEmbeddings) rawEmbeddings.erase(rawEmbeddings.begin());
    rawEmbeddings.push_back(std::move(entry));
    recalculateMainEmbedding();
}

std::optional<RawEmbedding> Speaker::removeRawEmbedding(const Uuid& segmentId) {
    const auto found = std::find_if(rawEmbeddings.begin(), rawEmbeddings.end(),
                                    [&](const RawEmbedding& entry) { return entry.segmentId() == segmentId; });
    if (found == rawEmbeddings.end()) return std::nullopt;
    // Only the first entry with a matching segment id is removed.
    RawEmbedding removed = std::move(*found);
    rawEmbeddings.erase(found);
    recalculateMainEmbedding();
    return removed;
}

void Speaker::recalculateMainEmbedding() {
    auto mean = normalizedMean(rawEmbeddings, [](const RawEmbedding& entry) -> const std::vector<float>& {
        return entry.embedding();
    });
    if (!mean) return;
    currentEmbedding = std::move(*mean);
    updatedAt = Date::now();
}

void Speaker::mergeWith(const Speaker& other, std::optional<std::string> keepName) {
    // This speaker's entries come first, so among equal timestamps retainNewest keeps them ahead
    // of the other's.
    std::vector<RawEmbedding> joined = rawEmbeddings;
    joined.insert(joined.end(), other.rawEmbeddings.begin(), other.rawEmbeddings.end());
    rawEmbeddings = retainNewest(std::move(joined), static_cast<std::ptrdiff_t>(maxRawEmbeddings));
    duration += other.duration;
    if (keepName) name = std::move(*keepName);
    recalculateMainEmbedding();
    // This is set again because recalculateMainEmbedding leaves updatedAt alone when the history
    // is empty.
    updatedAt = Date::now();
    updateCount = saturatingAdd(updateCount, other.updateCount);
}

}  // namespace tessaro
