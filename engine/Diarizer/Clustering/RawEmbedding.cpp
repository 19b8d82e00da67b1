/*
 * Builds entries for a speaker's embedding history in two ways. A fresh embedding is checked for
 * finiteness and L2-normalised; a stored one is kept as given, though non-finite values are still
 * refused. retainNewest trims a joined history to its newest entries and returns them oldest
 * first.
 */
#include "engine/Diarizer/Clustering/RawEmbedding.hpp"

#include "engine/Diarizer/Clustering/FiniteEmbedding.hpp"
#include "engine/Diarizer/Offline/Utils/VDSPOperations.hpp"

#include <algorithm>

namespace tessaro {

using platform::foundation::Date;
using platform::foundation::Uuid;

// Finiteness is checked before normalising, and the private constructor then checks the normalised
// result again.
RawEmbedding::RawEmbedding(Uuid segmentId, std::vector<float> embedding, Date timestamp)
    : RawEmbedding(AsStored{}, segmentId, VDSPOperations::l2Normalize(FiniteEmbedding::checked(embedding)), timestamp) {}

// The empty AsStored tag separates this constructor from the public one that takes the same
// parameters.
RawEmbedding::RawEmbedding(AsStored, Uuid segmentId, std::vector<float> embedding, Date timestamp)
    : segmentId_(segmentId), embedding_(std::move(embedding)), timestamp_(timestamp) {
    FiniteEmbedding::checked(embedding_);
}

RawEmbedding RawEmbedding::restored(Uuid segmentId, std::vector<float> embedding, Date timestamp) {
    return RawEmbedding(AsStored{}, segmentId, std::move(embedding), timestamp);
}

std::vector<RawEmbedding> retainNewest(std::vector<RawEmbedding> joined, std::ptrdiff_t capacity) {
    // A negative capacity is clamped to zero, which empties any non-empty list.
    const auto kept = static_cast<std::size_t>(std::max<std::ptrdiff_t>(capacity, 0));
    if (joined.size() <= kept) return joined;
    // Sorting newest first with a stable sort keeps ties in their joined order through the cut,
    // and the ascending stable sort below preserves it again. For example, timestamps 1, 3a, 3b at
    // capacity 2 keep 3a then 3b.
    std::stable_sort(joined.begin(), joined.end(), [](const RawEmbedding& a, const RawEmbedding& b) {
        return a.timestamp() > b.timestamp();
    });
    joined.erase(joined.begin() + static_cast<std::ptrdiff_t>(kept), joined.end());
    std::stable_sort(joined.begin(), joined.end(), [](const RawEmbedding& a, const RawEmbedding& b) {
        return a.timestamp() < b.timestamp();
    });
    return joined;
}

}  // namespace tessaro
