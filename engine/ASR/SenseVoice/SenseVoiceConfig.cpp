#include "engine/ASR/SenseVoice/SenseVoiceConfig.hpp"

namespace tessaro {

std::int64_t SenseVoiceConfig::pickBucket(std::int64_t frames) {
    for (const std::int64_t bucket : buckets) {
        if (bucket >= frames) return bucket;
    }
    return buckets.back();
}

}  // namespace tessaro
