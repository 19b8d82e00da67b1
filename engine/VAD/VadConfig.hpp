#pragma once

#include "platform/ml/MLModelConfiguration.hpp"

namespace tessaro {

// The Silero detector's settings; stored as given.
struct VadConfig {
    float defaultThreshold = 0.85f;
    bool debugMode = false;  // carried along; nothing reads it
    platform::ml::MLComputeUnits computeUnits = platform::ml::MLComputeUnits::cpuAndNeuralEngine;

    static VadConfig defaultConfig() { return {}; }
};

}  // namespace tessaro
