#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace tessaro {

// Which model set of a language pack is downloaded and run.
enum class PocketTtsModelPlacement { gpu, ane, aneState };

inline constexpr std::array<PocketTtsModelPlacement, 3> allPocketTtsModelPlacements{
    PocketTtsModelPlacement::gpu, PocketTtsModelPlacement::ane, PocketTtsModelPlacement::aneState};

std::string_view rawValue(PocketTtsModelPlacement placement);
std::optional<PocketTtsModelPlacement> pocketTtsModelPlacementFromRawValue(std::string_view text);

}  // namespace tessaro
