#pragma once

#include <cstdint>
#include <vector>

namespace tessaro {

class TdtDurationMapping {
public:
    // The frames to advance for a duration class; ASRError.processingFailed
    // for a class outside the table.
    static std::int64_t mapDurationBin(std::int64_t binIndex, const std::vector<std::int64_t>& durationBins);
};

}  // namespace tessaro
