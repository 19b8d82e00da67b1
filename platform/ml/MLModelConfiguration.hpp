#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::ml {

// Raw values follow the framework's order. Every backend here runs on the CPU;
// the choice is recorded so callers' selection logic stays observable.
enum class MLComputeUnits : int { cpuOnly = 0, cpuAndGPU = 1, all = 2, cpuAndNeuralEngine = 3 };

// "cpuOnly", "cpuAndGPU", "all", "cpuAndNeuralEngine".
std::string_view computeUnitsName(MLComputeUnits units);

struct MLModelConfiguration {
    MLComputeUnits computeUnits = MLComputeUnits::all;
    bool allowLowPrecisionAccumulationOnGPU = false;
    // Which function of a multi-function bundle to load; absent takes the bundle's default.
    std::optional<std::string> functionName;
};

}  // namespace platform::ml
