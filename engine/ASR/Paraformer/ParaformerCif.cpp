/*
 * Runs continuous integrate-and-fire over encoder rows. Each row is added into the current
 * embedding, scaled by its weight. Whenever the running weight reaches the threshold, the
 * embedding is emitted with its frame index, and the frame's leftover weight starts the next one.
 */
#include "engine/ASR/Paraformer/ParaformerCif.hpp"

#include "engine/ASR/Paraformer/ParaformerConfig.hpp"

namespace tessaro {

ParaformerCif::Result ParaformerCif::integrateAndFireWithFireFrames(const std::vector<std::vector<float>>& encRows,
                                                                   std::span<const float> alphas) {
    // With no rows the width falls back to encoderDim, though nothing is accumulated in that case.
    const std::size_t width = encRows.empty() ? static_cast<std::size_t>(ParaformerConfig::encoderDim) : encRows[0].size();
    Result result;
    float integral = 0.0f;
    std::vector<float> embedding(width, 0.0f);
    for (std::size_t i = 0; i < encRows.size(); ++i) {
        const float weight = alphas[i];
        const std::vector<float>& row = encRows[i];
        integral += weight;
        if (integral < ParaformerConfig::cifThreshold) {
            for (std::size_t d = 0; d < width; ++d) embedding[d] += weight * row[d];
            continue;
        }
        // Example with threshold 1: the integral is 0.7 and the weight is 0.5, giving 1.2. The
        // remainder is 0.2 and completing is 0.3, so 0.3 of the row finishes this embedding, 0.2
        // of it starts the next, and the integral restarts at 0.2.
        const float remainder = integral - ParaformerConfig::cifThreshold;
        const float completing = weight - remainder;
        for (std::size_t d = 0; d < width; ++d) embedding[d] += completing * row[d];
        result.embeds.push_back(std::move(embedding));
        result.fireFrames.push_back(static_cast<std::int64_t>(i));
        embedding.assign(width, 0.0f);
        for (std::size_t d = 0; d < width; ++d) embedding[d] = remainder * row[d];
        integral = remainder;
    }
    // After the last frame the tail weight 0.45 is added as if for a zero frame, which adds
    // nothing to the embedding. A leftover of 0.6 reaches 1.05 and fires at index encRows.size();
    // a leftover of 0.5 reaches 0.95 and is dropped.
    integral += ParaformerConfig::cifTailThreshold;
    if (integral >= ParaformerConfig::cifThreshold) {
        result.embeds.push_back(std::move(embedding));
        result.fireFrames.push_back(static_cast<std::int64_t>(encRows.size()));
    }
    return result;
}

}  // namespace tessaro
