/*
 * Turns the optional per-model choices into concrete units: presets fill fields up front, and
 * resolved() supplies placement defaults for whatever stays empty.
 */
#include "engine/TTS/PocketTTS/PocketTtsComputeUnits.hpp"

namespace tessaro {

using Units = platform::ml::MLComputeUnits;

PocketTtsComputeUnits PocketTtsComputeUnits::avoidNeuralEngine() {
    // Field order is conditioner, flow LM, flow decoder, Mimi decoder, Mimi encoder, so only the
    // Mimi decoder is pinned to the CPU.
    return {Units::cpuAndGPU, Units::cpuAndGPU, Units::cpuAndGPU, Units::cpuOnly, Units::cpuAndGPU};
}

PocketTtsComputeUnits PocketTtsComputeUnits::uniform(Units units) { return {units, units, units, units, units}; }

PocketTtsComputeUnits::Resolved PocketTtsComputeUnits::resolved(PocketTtsModelPlacement placement) const {
    // Only the flow LM default varies with placement: ane gives cpuAndNeuralEngine, while gpu and
    // aneState give all.
    const Units flowDefault = placement == PocketTtsModelPlacement::ane ? Units::cpuAndNeuralEngine : Units::all;
    return {conditioner.value_or(Units::all), flowLM.value_or(flowDefault), flowDecoder.value_or(Units::all),
            mimiDecoder.value_or(Units::cpuOnly)};
}

std::string pocketTtsLabel(Units units) {
    switch (units) {
        case Units::cpuOnly: return "cpuOnly";
        case Units::cpuAndGPU: return "cpuAndGPU";
        case Units::all: return "all";
        case Units::cpuAndNeuralEngine: return "cpuAndNeuralEngine";
    }
    return "unknown(" + std::to_string(static_cast<int>(units)) + ")";
}

}  // namespace tessaro
