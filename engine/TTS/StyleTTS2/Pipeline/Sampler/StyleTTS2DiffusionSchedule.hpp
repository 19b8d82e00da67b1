#pragma once

#include <vector>

namespace tessaro::StyleTTS2DiffusionSchedule {

// The numSteps + 1 Karras noise levels, from sigmaMax down to sigmaMin, then 0.
// Throws std::invalid_argument for fewer than 2 steps.
std::vector<double> karrasSigmas(int numSteps, double sigmaMin, double sigmaMax, double rho);

}  // namespace tessaro::StyleTTS2DiffusionSchedule
