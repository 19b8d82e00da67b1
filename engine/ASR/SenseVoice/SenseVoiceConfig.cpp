/*
 * SenseVoice reuses the Paraformer encoder's bucket picker, and the static_assert stops the build
 * if the two bucket lists differ.
 */
#include "engine/ASR/SenseVoice/SenseVoiceConfig.hpp"

#include "engine/ASR/Paraformer/ParaformerConfig.hpp"

namespace tessaro {

static_assert(SenseVoiceConfig::buckets == ParaformerConfig::encoderBuckets);

std::int64_t SenseVoiceConfig::pickBucket(std::int64_t frames) { return ParaformerConfig::pickEncoderBucket(frames); }

}  // namespace tessaro
