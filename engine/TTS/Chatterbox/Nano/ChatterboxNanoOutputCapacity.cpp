/*
 * Maps each Nano output capacity to its name, its bucket sizes, its model files and its
 * speech-token budget. Every value other than standard is treated as extended.
 */
#include "engine/TTS/Chatterbox/Nano/ChatterboxNanoOutputCapacity.hpp"

#include "engine/ModelNames.hpp"
#include "engine/TTS/Chatterbox/Nano/ChatterboxNanoConstants.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace tessaro {
namespace {

namespace Names = ModelNames::ChatterboxNano;
constexpr bool isStandard(ChatterboxNanoOutputCapacity capacity) {
    return capacity == ChatterboxNanoOutputCapacity::standard;
}

}  // namespace

std::string_view rawValue(ChatterboxNanoOutputCapacity capacity) {
    return isStandard(capacity) ? "standard" : "extended";
}

// Requires an exact, case-sensitive match against the names of both capacities; any other text
// gives nullopt.
std::optional<ChatterboxNanoOutputCapacity> chatterboxNanoOutputCapacityFromRawValue(std::string_view text) {
    for (const auto capacity : allChatterboxNanoOutputCapacities) {
        if (rawValue(capacity) == text) return capacity;
    }
    return std::nullopt;
}

int flowTokenBucket(ChatterboxNanoOutputCapacity capacity) {
    // Gives 500 tokens for standard and 1000 for extended; melFrameBucket doubles these to 1000
    // and 2000 frames.
    return static_cast<int>(isStandard(capacity) ? ChatterboxNanoConstants::flowTokenBucket
                                                 : 2 * ChatterboxNanoConstants::flowTokenBucket);
}

int melFrameBucket(ChatterboxNanoOutputCapacity capacity) { return 2 * flowTokenBucket(capacity); }

std::string_view flowModelFile(ChatterboxNanoOutputCapacity capacity) {
    return isStandard(capacity) ? Names::flowFile : Names::flowFileExtended;
}

std::string_view vocoderModelFile(ChatterboxNanoOutputCapacity capacity) {
    return isStandard(capacity) ? Names::vocoderFile : Names::vocoderFileExtended;
}

int vocoderNoiseLength(ChatterboxNanoOutputCapacity capacity) {
    // Gives 1000 × 480 = 480000 samples for standard and 960000 for extended.
    return melFrameBucket(capacity) * static_cast<int>(ChatterboxNanoConstants::samplesPerMelFrame);
}

int generationBudget(ChatterboxNanoOutputCapacity capacity, int promptTokens) {
    // Widened so that extreme prompt counts cannot overflow.
    const std::int64_t budget =
        std::int64_t{flowTokenBucket(capacity)} - std::int64_t{promptTokens} - ChatterboxNanoConstants::silenceTokenCount;
    return static_cast<int>(std::clamp<std::int64_t>(budget, 0, std::numeric_limits<int>::max()));
}

}  // namespace tessaro
