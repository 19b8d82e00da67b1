/*
 * Holds the CPU arithmetic run between StyleTTS2 model stages on flat row-major float buffers. It
 * turns duration logits into per-token frame counts and spreads token features over frames, either
 * as an explicit alignment product or as a gather. It also transposes, shifts frames by one and
 * mixes style halves. Each function checks buffer lengths against the dimensions it is given and
 * returns a new buffer, leaving its inputs untouched.
 */
#include "engine/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2GlueOps.hpp"

#include "engine/TTS/StyleTTS2/StyleTTS2Constants.hpp"
#include "engine/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "platform/ml/MLMultiArray.hpp"

#include <Eigen/Core>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace tessaro::StyleTTS2GlueOps {
namespace {

using RowMajor = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

std::string sizeText(std::int64_t value) { return std::to_string(value); }

// Rejects negative dimensions and any buffer whose length is not rows * cols. The product is taken
// in 64 bits, so two int dimensions cannot overflow it.
void requireCount(const char* operation, const char* what, std::size_t count, std::int64_t rows, std::int64_t cols) {
    if (rows < 0 || cols < 0 || static_cast<std::int64_t>(count) != rows * cols) {
        throw std::invalid_argument(std::string(operation) + ": " + what + " holds " + sizeText(std::int64_t(count)) +
                                    " values, not " + sizeText(rows) + " x " + sizeText(cols));
    }
}

float logistic(float x) { return 1.0F / (1.0F + std::exp(-x)); }

// std::round sends halves away from zero and anything under 0.5 would round to 0, so the floor is
// 1 frame: sums 0.4, 1.5 and 7.49 give 1, 2 and 7.
int roundedDuration(float sum) {
    const float rounded = std::round(sum);
    return rounded < 1.0F ? 1 : static_cast<int>(rounded);
}

}  // namespace

std::vector<int> roundDurations(const platform::ml::MLMultiArray& logits) {
    const auto& shape = logits.shape();
    if (shape.size() != 3) {
        throw StyleTTS2Error::invalidTensorShape("duration_logits", "[1, T, C]", platform::ml::shapeText(shape));
    }
    // Only the rank is checked, and the batch index is always read as 0.
    const std::int64_t tokens = shape[1];
    const std::int64_t classes = shape[2];
    std::vector<int> durations;
    durations.reserve(static_cast<std::size_t>(tokens));
    for (std::int64_t token = 0; token < tokens; ++token) {
        float sum = 0.0F;
        for (std::int64_t index = 0; index < classes; ++index) {
            const auto logit = static_cast<float>(logits.valueAt({0, token, index}));
            // The NaN check runs before summation, so a NaN never reaches the rounding and the
            // integer conversion.
            if (std::isnan(logit)) {
                throw StyleTTS2Error::inferenceFailed(
                    "duration_logits", "logit [0, " + sizeText(token) + ", " + sizeText(index) + "] is not a number");
            }
            // Each class adds a logistic between 0 and 1, so C classes give at most C frames; 50
            // logits of 0 sum to 25.
            sum += logistic(logit);
        }
        durations.push_back(roundedDuration(sum));
    }
    return durations;
}

Alignment buildAlignmentMatrix(const std::vector<int>& durations) {
    std::int64_t total = 0;
    for (std::size_t token = 0; token < durations.size(); ++token) {
        if (durations[token] < 0) {
            throw std::invalid_argument("buildAlignmentMatrix: duration " + sizeText(durations[token]) +
                                        " of token " + sizeText(std::int64_t(token)) + " is negative");
        }
        total += durations[token];
    }
    // The total is summed in 64 bits and must fit in int, the type of totalFrames.
    if (total > std::numeric_limits<int>::max()) {
        throw std::invalid_argument("buildAlignmentMatrix: " + sizeText(total) + " frames do not fit");
    }
    const auto frames = static_cast<std::size_t>(total);
    Alignment alignment{std::vector<float>(durations.size() * frames, 0.0F), static_cast<int>(total)};
    std::size_t start = 0;
    for (std::size_t token = 0; token < durations.size(); ++token) {
        const auto duration = static_cast<std::size_t>(durations[token]);
        // Each token row gets ones in columns [start, start + duration). Durations 2, 0, 3 give 5
        // columns: row 0 covers 0-1, row 1 stays empty and row 2 covers 2-4, so each column holds
        // exactly one 1.
        std::fill_n(alignment.matrix.begin() + static_cast<std::ptrdiff_t>(token * frames + start), duration, 1.0F);
        start += duration;
    }
    return alignment;
}

std::vector<float> matmulAligned(const std::vector<float>& features, int channels, int realN,
                                 const std::vector<float>& alignment, int totalFrames) {
    requireCount("matmulAligned", "features", features.size(), channels, realN);
    requireCount("matmulAligned", "alignment", alignment.size(), realN, totalFrames);
    std::vector<float> out(static_cast<std::size_t>(channels) * static_cast<std::size_t>(totalFrames));
    const Eigen::Map<const RowMajor> left(features.data(), channels, realN);
    const Eigen::Map<const RowMajor> right(alignment.data(), realN, totalFrames);
    // Maps the flat buffers as row-major Eigen matrices without copying; noalias holds because out
    // is a fresh buffer distinct from both operands.
    Eigen::Map<RowMajor>(out.data(), channels, totalFrames).noalias() = left * right;
    return out;
}

std::vector<float> expandFrames(const std::vector<float>& features, int channels, const std::vector<int>& durations) {
    const auto tokens = static_cast<int>(durations.size());
    requireCount("expandFrames", "features", features.size(), channels, tokens);
    std::size_t frames = 0;
    for (const int duration : durations) {
        if (duration < 0) throw std::invalid_argument("expandFrames: duration " + sizeText(duration) + " is negative");
        frames += static_cast<std::size_t>(duration);
    }
    // A short run is written as one fixed block of `block` values, whose excess the
    // next run overwrites (the last one lands in slack cut off at the end).
    constexpr std::size_t block = 8;
    // Channels are written back to back, each advancing by the duration sum, so channel c's frames
    // start at c * frames.
    const std::size_t size = static_cast<std::size_t>(channels) * frames;
    std::vector<float> out(size + block);
    float* next = out.data();
    const float* row = features.data();
    for (int channel = 0; channel < channels; ++channel, row += tokens) {
        for (int token = 0; token < tokens; ++token) {
            const auto duration = static_cast<std::size_t>(durations[token]);
            // Take durations 3 then 1 on one channel: the first run writes 8 values at 0-7, and
            // the second starts at 3 and overwrites 3-10. The 8 extra slots at the end absorb the
            // overrun of the final run, and resize drops them.
            if (duration <= block) {
                std::fill_n(next, block, row[token]);
            } else {
                std::fill_n(next, duration, row[token]);
            }
            next += duration;
        }
    }
    out.resize(size);
    return out;
}

std::vector<float> transposeLast2D(const std::vector<float>& values, int rows, int cols) {
    requireCount("transposeLast2D", "values", values.size(), rows, cols);
    std::vector<float> out(values.size());
    const Eigen::Map<const RowMajor> in(values.data(), rows, cols);
    // Writing into a separate buffer avoids the aliasing an in-place transpose would have.
    Eigen::Map<RowMajor>(out.data(), cols, rows) = in.transpose();
    return out;
}

std::vector<float> hifiganShift(const std::vector<float>& values, int channels, int frames) {
    requireCount("hifiganShift", "values", values.size(), channels, frames);
    // Zero channels need no frames and return an empty buffer; otherwise shifted[0] below needs a
    // frame 0.
    if (channels >= 1 && frames < 1) {
        throw std::invalid_argument("hifiganShift: " + sizeText(channels) + " channels need at least 1 frame");
    }
    std::vector<float> out(values.size(), 0.0F);
    const auto width = static_cast<std::size_t>(frames);
    for (std::size_t row = 0; row < static_cast<std::size_t>(channels); ++row) {
        const float* in = values.data() + row * width;
        float* shifted = out.data() + row * width;
        shifted[0] = in[0];
        // A row a b c becomes a a b.
        std::copy(in, in + width - 1, shifted + 1);
    }
    return out;
}

BlendedStyle blendStyle(const std::vector<float>& sPred256, const std::vector<float>& refS256, float alpha, float beta) {
    constexpr auto styleSize = static_cast<std::size_t>(StyleTTS2Constants::styleDim);
    constexpr auto half = static_cast<std::size_t>(StyleTTS2Constants::refSplit);
    // Both styles must hold exactly styleDim values before they are split at refSplit.
    if (sPred256.size() != styleSize || refS256.size() != styleSize) {
        throw std::invalid_argument("blendStyle: styles hold " + sizeText(std::int64_t(sPred256.size())) + " and " +
                                    sizeText(std::int64_t(refS256.size())) + " values, not 256");
    }
    // ref128 mixes the first refSplit values and s128 the rest; alpha 0.3 gives ref128[i] = 0.3 *
    // sPred + 0.7 * ref.
    BlendedStyle blended{std::vector<float>(half), std::vector<float>(half)};
    for (std::size_t index = 0; index < half; ++index) {
        blended.ref128[index] = alpha * sPred256[index] + (1.0F - alpha) * refS256[index];
        blended.s128[index] = beta * sPred256[half + index] + (1.0F - beta) * refS256[half + index];
    }
    return blended;
}

}  // namespace tessaro::StyleTTS2GlueOps
