#pragma once

#include "engine/Diarizer/Offline/Utils/VDSPOperations.hpp"

#include <iterator>
#include <optional>
#include <vector>

namespace tessaro {

// The L2-normalised element-wise mean of the vectors as long as the first one,
// in list order; vectors of any other length are skipped. Nothing for an empty
// list or an empty first vector.
template <typename Range, typename Project>
std::optional<std::vector<float>> normalizedMean(const Range& items, Project vectorOf) {
    if (std::begin(items) == std::end(items)) return std::nullopt;
    const std::size_t length = vectorOf(*std::begin(items)).size();
    if (length == 0) return std::nullopt;
    std::vector<float> sum(length, 0.0f);
    float count = 0.0f;
    for (const auto& item : items) {
        const std::vector<float>& vector = vectorOf(item);
        if (vector.size() != length) continue;
        for (std::size_t i = 0; i < length; ++i) sum[i] += vector[i];
        count += 1.0f;
    }
    for (float& value : sum) value /= count;
    return VDSPOperations::l2Normalize(sum);
}

}  // namespace tessaro
