#include "engine/TTS/Chatterbox/Nano/ChatterboxNanoOutputCapacity.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace tessaro {
namespace {

constexpr int silenceTokens = 3;

}  // namespace

std::string_view rawValue(ChatterboxNanoOutputCapacity capacity) {
    return capacity == ChatterboxNanoOutputCapacity::standard ? "standard" : "extended";
}

std::optional<ChatterboxNanoOutputCapacity> chatterboxNanoOutputCapacityFromRawValue(std::string_view text) {
    for (const auto capacity : allChatterboxNanoOutputCapacities) {
        if (rawValue(capacity) == text) return capacity;
    }
    return std::nullopt;
}

int flowTokenBucket(ChatterboxNanoOutputCapacity capacity) {
    return capacity == ChatterboxNanoOutputCapacity::standard ? 500 : 1000;
}

int melFrameBucket(ChatterboxNanoOutputCapacity capacity) { return 2 * flowTokenBucket(capacity); }

int generationBudget(ChatterboxNanoOutputCapacity capacity, int promptTokens) {
    // Widened so that extreme prompt counts cannot overflow.
    const std::int64_t budget =
        std::int64_t{flowTokenBucket(capacity)} - std::int64_t{promptTokens} - std::int64_t{silenceTokens};
    return static_cast<int>(std::clamp<std::int64_t>(budget, 0, std::numeric_limits<int>::max()));
}

}  // namespace tessaro
