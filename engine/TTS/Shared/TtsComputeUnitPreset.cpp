/*
 * Keeps one table of names per preset: the case name, the command-line name and the aliases. It
 * converts presets to and from those names, and maps presets that use a single compute unit onto
 * MLComputeUnits.
 */
#include "engine/TTS/Shared/TtsComputeUnitPreset.hpp"

#include "platform/text/UnicodeText.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace tessaro {
namespace {

struct PresetNames {
    TtsComputeUnitPreset preset;
    std::string_view rawValue;
    std::string_view cliValue;
    std::vector<std::string_view> aliases;
};

// Built on first use. namesOf indexes this array by the enum's numeric value, so entries must stay
// in the enum's declaration order.
const std::array<PresetNames, 5>& presetNames() {
    static const std::array<PresetNames, 5> names{{
        {TtsComputeUnitPreset::default_, "default", "default", {}},
        {TtsComputeUnitPreset::allAne, "allAne", "all-ane", {"ane", "neural-engine"}},
        {TtsComputeUnitPreset::cpuAndGpu, "cpuAndGpu", "cpu-and-gpu", {"cpuandgpu", "gpu"}},
        {TtsComputeUnitPreset::cpuOnly, "cpuOnly", "cpu-only", {"cpu", "cpuonly"}},
        {TtsComputeUnitPreset::aneTailGpu, "aneTailGpu", "ane-tail-gpu", {"anetailgpu", "m5"}},
    }};
    return names;
}

const PresetNames& namesOf(TtsComputeUnitPreset preset) {
    return presetNames()[static_cast<std::size_t>(preset)];
}

}  // namespace

std::string_view rawValue(TtsComputeUnitPreset preset) { return namesOf(preset).rawValue; }

std::optional<TtsComputeUnitPreset> ttsComputeUnitPresetFromRawValue(std::string_view text) {
    for (const auto& names : presetNames()) {
        if (names.rawValue == text) return names.preset;
    }
    return std::nullopt;
}

std::string_view cliValue(TtsComputeUnitPreset preset) { return namesOf(preset).cliValue; }

std::optional<TtsComputeUnitPreset> ttsComputeUnitPresetFromCliValue(std::string_view text) {
    // Only lower-cases the input, without trimming it. "GPU" becomes "gpu" and matches cpuAndGpu's
    // alias, while " gpu" matches nothing.
    const std::string lowered = platform::text::UnicodeText::lowercased(text);
    for (const auto& names : presetNames()) {
        if (names.cliValue == lowered || std::ranges::find(names.aliases, lowered) != names.aliases.end()) {
            return names.preset;
        }
    }
    return std::nullopt;
}

std::optional<platform::ml::MLComputeUnits> uniformUnits(TtsComputeUnitPreset preset) {
    using platform::ml::MLComputeUnits;
    switch (preset) {
        case TtsComputeUnitPreset::allAne: return MLComputeUnits::cpuAndNeuralEngine;
        case TtsComputeUnitPreset::cpuAndGpu: return MLComputeUnits::cpuAndGPU;
        case TtsComputeUnitPreset::cpuOnly: return MLComputeUnits::cpuOnly;
        case TtsComputeUnitPreset::default_:
        case TtsComputeUnitPreset::aneTailGpu: return std::nullopt;
    }
    // Reached only for a value outside the named enumerators.
    return std::nullopt;
}

}  // namespace tessaro
