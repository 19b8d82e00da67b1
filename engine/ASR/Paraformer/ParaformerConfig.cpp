/*
 * Picks the encoder input bucket for a frame count: 300 frames gives 512, and more than 1800
 * frames gives 1800.
 */
#include "engine/ASR/Paraformer/ParaformerConfig.hpp"

namespace tessaro {

std::int64_t ParaformerConfig::pickEncoderBucket(std::int64_t frames) {
    for (const std::int64_t bucket : encoderBuckets) {
        if (bucket >= frames) return bucket;
    }
    return encoderBuckets.back();
}

}  // namespace tessaro
