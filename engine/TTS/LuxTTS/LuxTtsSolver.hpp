#pragma once

#include <cstdint>
#include <vector>

// The numeric rules of the LuxTTS flow-matching schedule: the frame count of a
// text, the decoder's time grid, the frame-to-token map and the state update.
namespace tessaro::LuxTtsSolver {

// Prompt frames plus ⌈promptFrames ÷ promptTokenCount × textTokenCount ÷ speed⌉,
// left to right in double. Needs promptTokenCount ≥ 1 and speed > 0.
std::int64_t featuresLength(std::int64_t promptFrames, std::int64_t promptTokenCount, std::int64_t textTokenCount,
                            double speed);

// numSteps + 1 shifted times from 0 to 1; needs numSteps ≥ 1.
std::vector<double> timeSteps(std::int64_t numSteps, double tShift);

// Token i owns ⌊F ÷ T⌋ frames in order; the frames left at the end point at
// slot T, the first padding slot. Throws LuxTtsError degenerateDuration when
// F < T; needs T ≥ 1.
std::vector<std::int64_t> tokensIndex(std::int64_t tokensCount, std::int64_t featuresLength);

// Through the projections to time 1 and time 0, which fixes the rounding;
// x and v have equal lengths.
std::vector<double> anchorEulerUpdate(const std::vector<double>& x, const std::vector<double>& v, double tCur,
                                      double tNext, bool isLast);

}  // namespace tessaro::LuxTtsSolver
