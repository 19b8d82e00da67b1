#pragma once

#include "engine/ASR/Parakeet/Unified/UnifiedMelExtractor.hpp"
#include "platform/ml/MLModel.hpp"

#include <cstdint>
#include <memory>
#include <span>

namespace tessaro {

// One encoder call over one zero-padded window, shared by both unified recognisers.
namespace UnifiedEncoder {

struct Encoding {
    std::shared_ptr<platform::ml::MLMultiArray> encoded;  // "encoder" [1, D, T]
    std::int64_t validFrames = 0;                         // min(T, "encoder_length")
};

// ASRError.processingFailed "Unified encoder failed to produce output" when
// an output is missing; the frame view's texts for a malformed one.
Encoding encodeWindow(const platform::ml::MLModel& encoder, const UnifiedMelExtractor& mel,
                      std::span<const float> window, std::int64_t validCount);

}  // namespace UnifiedEncoder

}  // namespace tessaro
