#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace tessaro {

// How long one Nano synthesis may run: it picks the flow and vocoder buckets.
enum class ChatterboxNanoOutputCapacity { standard, extended };

inline constexpr std::array<ChatterboxNanoOutputCapacity, 2> allChatterboxNanoOutputCapacities{
    ChatterboxNanoOutputCapacity::standard, ChatterboxNanoOutputCapacity::extended};

std::string_view rawValue(ChatterboxNanoOutputCapacity capacity);
std::optional<ChatterboxNanoOutputCapacity> chatterboxNanoOutputCapacityFromRawValue(std::string_view text);
int flowTokenBucket(ChatterboxNanoOutputCapacity capacity);
int melFrameBucket(ChatterboxNanoOutputCapacity capacity);
std::string_view flowModelFile(ChatterboxNanoOutputCapacity capacity);
std::string_view vocoderModelFile(ChatterboxNanoOutputCapacity capacity);
// Samples of the vocoder's noise per harmonic: the mel bucket × 480.
int vocoderNoiseLength(ChatterboxNanoOutputCapacity capacity);
// Speech tokens one synthesis may keep after the voice prompt and the three
// silence tokens; never negative.
int generationBudget(ChatterboxNanoOutputCapacity capacity, int promptTokens);

}  // namespace tessaro
