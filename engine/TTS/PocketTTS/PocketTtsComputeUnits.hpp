#pragma once

#include "engine/TTS/PocketTTS/PocketTtsModelPlacement.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

#include <optional>
#include <string>

namespace tessaro {

// The caller's compute units per PocketTTS model; an absent field takes the
// placement's default.
struct PocketTtsComputeUnits {
    using Units = platform::ml::MLComputeUnits;

    // The choice for the four models every synthesis loads.
    struct Resolved {
        Units conditioner;
        Units flowLM;
        Units flowDecoder;
        Units mimiDecoder;
        bool operator==(const Resolved&) const = default;
    };

    std::optional<Units> conditioner;
    std::optional<Units> flowLM;
    std::optional<Units> flowDecoder;
    std::optional<Units> mimiDecoder;
    std::optional<Units> mimiEncoder;

    static PocketTtsComputeUnits defaultUnits() { return {}; }
    static PocketTtsComputeUnits avoidNeuralEngine();
    static PocketTtsComputeUnits uniform(Units units);

    Resolved resolved(PocketTtsModelPlacement placement) const;

    bool operator==(const PocketTtsComputeUnits&) const = default;
};

// A short text for log lines; a value outside the known four reads "unknown(n)".
std::string pocketTtsLabel(platform::ml::MLComputeUnits units);

}  // namespace tessaro
