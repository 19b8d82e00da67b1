#pragma once

#include <algorithm>
#include <array>

// The fixed numbers of the StyleTTS2 engine.
namespace tessaro::StyleTTS2Constants {

inline constexpr int sampleRate = 24000;
inline constexpr int hopSamples = 300;
inline constexpr int tailTrimSamples = 50;
// Inputs of up to this many tokens use the default BERT and sampler models.
inline constexpr int defaultBertTokens = 57;
inline constexpr std::array<int, 3> bucketTokenSizes{64, 128, 256};
// One less than the largest bucket: the pad id put first fills the last place.
inline constexpr int maxPhonemeChunkChars = *std::max_element(bucketTokenSizes.begin(), bucketTokenSizes.end()) - 1;

inline constexpr int melFilterSampleRate = 16000;
inline constexpr int melNFFT = 2048;
inline constexpr int melWinLength = 1200;
inline constexpr int melHopLength = 300;
inline constexpr int melNMels = 80;
inline constexpr float melLogEpsilon = 1e-5F;
inline constexpr float melLogMean = -4.0F;
inline constexpr float melLogStd = 4.0F;

inline constexpr int diffusionSteps = 5;
inline constexpr double sigmaMin = 1e-4;
inline constexpr double sigmaMax = 3.0;
inline constexpr double rhoSchedule = 9.0;

inline constexpr float defaultAlpha = 0.3F;
inline constexpr float defaultBeta = 0.7F;
inline constexpr int styleDim = 256;
inline constexpr int refSplit = 128;
inline constexpr bool applyHifiganAsrShift = true;

}  // namespace tessaro::StyleTTS2Constants
