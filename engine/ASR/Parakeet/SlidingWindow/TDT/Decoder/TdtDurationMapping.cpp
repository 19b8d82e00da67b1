/*
 * Turns a duration class into a frame count by indexing the given table; a class below zero or
 * past the table's end throws instead.
 */
#include "engine/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDurationMapping.hpp"

#include "engine/ASR/Parakeet/AsrTypes.hpp"

#include <string>

namespace tessaro {

std::int64_t TdtDurationMapping::mapDurationBin(std::int64_t binIndex, const std::vector<std::int64_t>& durationBins) {
    if (binIndex < 0 || binIndex >= static_cast<std::int64_t>(durationBins.size())) {
        throw ASRError::processingFailed("Duration bin index out of range: " + std::to_string(binIndex));
    }
    // With the table {0, 1, 2}, class 2 gives 2 frames and class 3 throws.
    return durationBins[static_cast<std::size_t>(binIndex)];
}

}  // namespace tessaro
