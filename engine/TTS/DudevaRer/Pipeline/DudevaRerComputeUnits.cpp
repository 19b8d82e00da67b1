/*
 * Defines the named per-stage placements for the seven legacy stages and maps a preset to one of
 * them. The uniform placements put every stage on the same units. The two tail placements keep
 * albert, postAlbert, alignment, prosody and vocoder on CPU and Neural Engine, and move noise and
 * tail to the given units. aneTailCpu has no preset of its own and is reached through default_.
 */
#include "engine/TTS/DudevaRer/Pipeline/DudevaRerComputeUnits.hpp"

namespace tessaro {
namespace {

using Units = platform::ml::MLComputeUnits;

constexpr DudevaRerComputeUnits uniform(Units units) { return {units, units, units, units, units, units, units}; }

// The noise and tail stages leave the Neural Engine; the vocoder between them stays.
constexpr DudevaRerComputeUnits aneExceptNoiseAndTail(Units units) {
    const Units ane = Units::cpuAndNeuralEngine;
    // Positional initialization follows the member order, so the fifth slot (noise) and the
    // seventh (tail) take units.
    return {ane, ane, ane, ane, units, ane, units};
}

}  // namespace

const DudevaRerComputeUnits DudevaRerComputeUnits::allAne = uniform(Units::cpuAndNeuralEngine);
const DudevaRerComputeUnits DudevaRerComputeUnits::cpuAndGpu = uniform(Units::cpuAndGPU);
const DudevaRerComputeUnits DudevaRerComputeUnits::cpuOnly = uniform(Units::cpuOnly);
const DudevaRerComputeUnits DudevaRerComputeUnits::aneTailGpu = aneExceptNoiseAndTail(Units::cpuAndGPU);
const DudevaRerComputeUnits DudevaRerComputeUnits::aneTailCpu = aneExceptNoiseAndTail(Units::cpuOnly);

DudevaRerComputeUnits DudevaRerComputeUnits::defaultUnits() { return aneTailCpu; }

DudevaRerComputeUnits DudevaRerComputeUnits::fromPreset(TtsComputeUnitPreset preset) {
    switch (preset) {
        case TtsComputeUnitPreset::default_: return defaultUnits();
        case TtsComputeUnitPreset::allAne: return allAne;
        case TtsComputeUnitPreset::cpuAndGpu: return cpuAndGpu;
        case TtsComputeUnitPreset::cpuOnly: return cpuOnly;
        case TtsComputeUnitPreset::aneTailGpu: return aneTailGpu;
    }
    // A preset value outside the listed cases falls through the switch to the default.
    return defaultUnits();
}

}  // namespace tessaro
