/*
 * Names each compute-unit value by its enumerator.
 */
#include "platform/ml/MLModelConfiguration.hpp"

namespace platform::ml {

std::string_view computeUnitsName(MLComputeUnits units) {
    switch (units) {
        case MLComputeUnits::cpuOnly: return "cpuOnly";
        case MLComputeUnits::cpuAndGPU: return "cpuAndGPU";
        case MLComputeUnits::all: return "all";
        case MLComputeUnits::cpuAndNeuralEngine: return "cpuAndNeuralEngine";
    }
    // Reached only for an integer cast to MLComputeUnits outside the four enumerators.
    return "unknown";
}

}  // namespace platform::ml
