#pragma once

#include "platform/ml/MLModelConfiguration.hpp"

#include <array>
#include <optional>
#include <string_view>

namespace tessaro {

// Named compute-unit choices for a synthesiser's model stages.
enum class TtsComputeUnitPreset { default_, allAne, cpuAndGpu, cpuOnly, aneTailGpu };

inline constexpr std::array<TtsComputeUnitPreset, 5> allTtsComputeUnitPresets{
    TtsComputeUnitPreset::default_, TtsComputeUnitPreset::allAne, TtsComputeUnitPreset::cpuAndGpu,
    TtsComputeUnitPreset::cpuOnly, TtsComputeUnitPreset::aneTailGpu};

// The case name: "default", "allAne", ...
std::string_view rawValue(TtsComputeUnitPreset preset);
// Exactly the case names, case-sensitive.
std::optional<TtsComputeUnitPreset> ttsComputeUnitPresetFromRawValue(std::string_view text);

// The command-line name: "default", "all-ane", "cpu-and-gpu", "cpu-only", "ane-tail-gpu".
std::string_view cliValue(TtsComputeUnitPreset preset);
// The command-line names and their aliases, after lower-casing (no trimming).
std::optional<TtsComputeUnitPreset> ttsComputeUnitPresetFromCliValue(std::string_view text);

// The one choice for every stage; none for default_ (the synthesiser decides) and
// aneTailGpu (mixed units).
std::optional<platform::ml::MLComputeUnits> uniformUnits(TtsComputeUnitPreset preset);

}  // namespace tessaro
