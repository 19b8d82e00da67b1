#pragma once

#include "engine/TTS/PocketTTS/PocketTTSError.hpp"
#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLMultiArray.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace tessaro {
class PocketTtsModelStore;
}

// What the PocketTTS synthesis steps share: their error, fresh float32 arrays,
// model outputs looked up by name, the bound store and the seed.
namespace tessaro::PocketTtsSynthesisSupport {

PocketTTSError processingFailed(std::string message);

// A new float32 array of the shape holding `values`, which must fill it.
std::shared_ptr<platform::ml::MLMultiArray> floatArray(const platform::ml::MLShape& shape,
                                                       std::span<const float> values);

// The first `count` values, or processingFailed when `what` holds fewer.
std::span<const float> requireCount(std::span<const float> values, std::size_t count, const std::string& what);

// The multi-array output of that name; null when it is missing or another kind.
std::shared_ptr<platform::ml::MLMultiArray> multiArrayOutput(const platform::ml::MLFeatureProvider& outputs,
                                                             const std::string& name);

// The store bound to this thread, or processingFailed when none is.
std::shared_ptr<PocketTtsModelStore> requireModelStore();

// The seed given, or 64 bits from the system's random source.
std::uint64_t seedOrRandom(std::optional<std::uint64_t> seed);

}  // namespace tessaro::PocketTtsSynthesisSupport
