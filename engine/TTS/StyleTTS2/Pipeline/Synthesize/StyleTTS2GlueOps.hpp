#pragma once

#include <vector>

namespace platform::ml {
class MLMultiArray;
}

// The array arithmetic between the StyleTTS2 stages. Arrays are flat and
// row-major: a C x N array holds row c, column n at c * N + n. A violated size
// requirement throws std::invalid_argument naming the operation and the sizes.
namespace tessaro::StyleTTS2GlueOps {

struct Alignment {
    std::vector<float> matrix;  // tokens x totalFrames, one-hot per frame column
    int totalFrames = 0;
};

struct BlendedStyle {
    std::vector<float> ref128;  // feeds the decoders
    std::vector<float> s128;    // feeds the duration and F0 stages
};

// Frames per token from duration logits [1, T, C]: the rounded sum of the
// logistic of each token's C logits, at least 1. Throws StyleTTS2Error
// invalidTensorShape for another rank and inferenceFailed for a NaN logit.
std::vector<int> roundDurations(const platform::ml::MLMultiArray& logits);

Alignment buildAlignmentMatrix(const std::vector<int>& durations);

// features (channels x realN) times alignment (realN x totalFrames).
std::vector<float> matmulAligned(const std::vector<float>& features, int channels, int realN,
                                 const std::vector<float>& alignment, int totalFrames);

// features (channels x durations.size()) with each token's column repeated for
// its duration: the alignment product as a gather, equal to it for finite values.
// Throws std::invalid_argument for a negative duration.
std::vector<float> expandFrames(const std::vector<float>& features, int channels, const std::vector<int>& durations);

// rows x cols in, cols x rows out.
std::vector<float> transposeLast2D(const std::vector<float>& values, int rows, int cols);

// Each channel one frame later: the first frame repeated, the last dropped.
std::vector<float> hifiganShift(const std::vector<float>& values, int channels, int frames);

// Mixes the two halves of the sampled and the reference style: alpha weights
// the sampled style in the first half, beta in the second.
BlendedStyle blendStyle(const std::vector<float>& sPred256, const std::vector<float>& refS256, float alpha, float beta);

}  // namespace tessaro::StyleTTS2GlueOps
