#pragma once

#include "engine/TTS/Shared/TtsComputeUnitPreset.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

namespace tessaro {

// Where each legacy Kokoro stage may run.
struct DudevaRerComputeUnits {
    using Units = platform::ml::MLComputeUnits;

    Units albert;
    Units postAlbert;
    Units alignment;
    Units prosody;
    Units noise;
    Units vocoder;
    Units tail;

    static const DudevaRerComputeUnits allAne;
    static const DudevaRerComputeUnits cpuAndGpu;
    static const DudevaRerComputeUnits cpuOnly;
    static const DudevaRerComputeUnits aneTailGpu;
    static const DudevaRerComputeUnits aneTailCpu;

    // aneTailCpu: the operating-system version test this choice hangs on
    // counts as passed here.
    static DudevaRerComputeUnits defaultUnits();
    static DudevaRerComputeUnits fromPreset(TtsComputeUnitPreset preset);

    bool operator==(const DudevaRerComputeUnits&) const = default;
};

}  // namespace tessaro
