/*
 * Maps placements to their raw text and back. Parsing walks allPocketTtsModelPlacements and
 * compares each entry's rawValue, so both directions stay in step.
 */
#include "engine/TTS/PocketTTS/PocketTtsModelPlacement.hpp"

namespace tessaro {

std::string_view rawValue(PocketTtsModelPlacement placement) {
    switch (placement) {
        case PocketTtsModelPlacement::gpu: return "gpu";
        case PocketTtsModelPlacement::ane: return "ane";
        case PocketTtsModelPlacement::aneState: return "ane-state";
    }
    // Reached only for a value outside the three cases, which falls back to gpu's text.
    return "gpu";
}

std::optional<PocketTtsModelPlacement> pocketTtsModelPlacementFromRawValue(std::string_view text) {
    for (const auto placement : allPocketTtsModelPlacements) {
        if (rawValue(placement) == text) return placement;
    }
    return std::nullopt;
}

}  // namespace tessaro
