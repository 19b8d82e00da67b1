/*
 * Resolves a job's requested speaker counts against the number of embeddings. An exact count
 * overrides both bounds, and absent bounds default to 1 and numEmbeddings. Both bounds are then
 * clamped to [1, numEmbeddings], with 1 winning even when there are no embeddings.
 */
#include "engine/Diarizer/Offline/Clustering/SpeakerCountConstraints.hpp"

#include "engine/Shared/AppLogger.hpp"

#include <algorithm>
#include <string>

namespace tessaro {

SpeakerCountConstraints SpeakerCountConstraints::resolve(std::int64_t numEmbeddings,
                                                         std::optional<std::int64_t> numSpeakers,
                                                         std::optional<std::int64_t> minSpeakers,
                                                         std::optional<std::int64_t> maxSpeakers) {
    static const AppLogger logger("SpeakerCountConstraints");
    std::int64_t upper = numSpeakers ? *numSpeakers : maxSpeakers.value_or(numEmbeddings);
    std::int64_t lower = numSpeakers ? *numSpeakers : minSpeakers.value_or(1);
    upper = std::max<std::int64_t>(std::min(upper, numEmbeddings), 1);
    lower = std::max<std::int64_t>(std::min(lower, numEmbeddings), 1);
    // Example: 5 embeddings, min 3, max 2 gives upper 2 and lower 3; the minimum is lowered to 2,
    // and the collapsed range then yields an exact count of 2.
    if (upper < lower) {
        logger.warning("minSpeakers (" + std::to_string(lower) + ") > maxSpeakers (" + std::to_string(upper) +
                       "); clamping minSpeakers to " + std::to_string(upper));
        lower = upper;
    }
    // When numSpeakers is given, lower and upper are always equal here, so an exact count is
    // reported exactly when the clamped range holds one value.
    const std::optional<std::int64_t> exact = lower == upper ? std::optional(lower) : numSpeakers;
    logger.debug("Resolved constraints: numSpeakers=" + (exact ? std::to_string(*exact) : std::string("nil")) +
                 ", min=" + std::to_string(lower) + ", max=" + std::to_string(upper));
    return {exact, lower, upper};
}

}  // namespace tessaro
