/*
 * Builds the Karras noise schedule for the diffusion sampler: it interpolates linearly between
 * sigmaMax and sigmaMin in sigma^(1/rho) space, then raises each point back to the power rho.
 */
#include "engine/TTS/StyleTTS2/Pipeline/Sampler/StyleTTS2DiffusionSchedule.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

namespace tessaro::StyleTTS2DiffusionSchedule {

std::vector<double> karrasSigmas(int numSteps, double sigmaMin, double sigmaMax, double rho) {
    // Fewer than 2 steps would make the divisor numSteps - 1 zero when t is formed below.
    if (numSteps < 2) {
        throw std::invalid_argument("karrasSigmas needs at least 2 steps, got " + std::to_string(numSteps));
    }
    const double inverse = 1.0 / rho;
    const double first = std::pow(sigmaMax, inverse);
    const double last = std::pow(sigmaMin, inverse);
    const double span = last - first;
    std::vector<double> sigmas;
    sigmas.reserve(static_cast<std::size_t>(numSteps) + 1);
    for (int step = 0; step < numSteps; ++step) {
        // t runs from 0 to 1, so step 0 gives sigmaMax and the last step sigmaMin; with 2 steps
        // the output is sigmaMax, sigmaMin, 0.
        const double t = static_cast<double>(step) / static_cast<double>(numSteps - 1);
        sigmas.push_back(std::pow(first + t * span, rho));
    }
    sigmas.push_back(0.0);
    return sigmas;
}

}  // namespace tessaro::StyleTTS2DiffusionSchedule
