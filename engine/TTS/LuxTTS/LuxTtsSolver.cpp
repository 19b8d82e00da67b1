/*
 * Holds the schedule's pure arithmetic, with no model calls. featuresLength scales the prompt's
 * frames-per-token ratio to the text, timeSteps builds the shifted grid the decoder steps through,
 * tokensIndex spreads tokens evenly over frames, and anchorEulerUpdate performs one integration
 * step in double.
 */
#include "engine/TTS/LuxTTS/LuxTtsSolver.hpp"

#include "engine/TTS/LuxTTS/LuxTtsError.hpp"

#include <algorithm>
#include <cmath>

namespace tessaro::LuxTtsSolver {

std::int64_t featuresLength(std::int64_t promptFrames, std::int64_t promptTokenCount, std::int64_t textTokenCount,
                            double speed) {
    // Example: 200 prompt frames, 20 prompt tokens, 30 text tokens at speed 1 give 200 ÷ 20 × 30 =
    // 300 new frames, 500 in all; speed 2 gives 150, 350 in all.
    const double generated = static_cast<double>(promptFrames) / static_cast<double>(promptTokenCount) *
                             static_cast<double>(textTokenCount) / speed;
    // Capped far beyond any shape so that a tiny speed still gives an integer.
    return promptFrames + static_cast<std::int64_t>(std::min(std::ceil(generated), 0x1p53));
}

std::vector<double> timeSteps(std::int64_t numSteps, double tShift) {
    std::vector<double> times;
    times.reserve(static_cast<std::size_t>(numSteps) + 1);
    for (std::int64_t step = 0; step <= numSteps; ++step) {
        const double u = static_cast<double>(step) / static_cast<double>(numSteps);
        // The endpoints are always exactly 0 and 1; tShift 1 gives a uniform grid. With numSteps 4
        // and tShift 0.5, u = 0.5 maps to 0.25 ÷ 0.75 ≈ 0.333.
        times.push_back(tShift * u / ((tShift - 1.0) * u + 1.0));
    }
    return times;
}

std::vector<std::int64_t> tokensIndex(std::int64_t tokensCount, std::int64_t featuresLength) {
    // Example: 10 tokens over 53 frames give 5 frames each; frames 0 to 49 map to tokens 0 to 9,
    // and frames 50 to 52 map to 10.
    const std::int64_t framesPerToken = featuresLength / tokensCount;
    if (framesPerToken < 1) throw LuxTtsError::degenerateDuration(featuresLength, tokensCount);
    std::vector<std::int64_t> index(static_cast<std::size_t>(featuresLength), tokensCount);
    for (std::int64_t frame = 0; frame < tokensCount * framesPerToken; ++frame) {
        index[static_cast<std::size_t>(frame)] = frame / framesPerToken;
    }
    return index;
}

std::vector<double> anchorEulerUpdate(const std::vector<double>& x, const std::vector<double>& v, double tCur,
                                      double tNext, bool isLast) {
    std::vector<double> next(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        // x1 projects the state along v to time 1, x0 back to time 0; the last step returns x1
        // unblended.
        const double x1 = x[i] + (1.0 - tCur) * v[i];
        if (isLast) {
            next[i] = x1;
            continue;
        }
        const double x0 = x[i] - tCur * v[i];
        next[i] = (1.0 - tNext) * x0 + tNext * x1;
    }
    return next;
}

}  // namespace tessaro::LuxTtsSolver
