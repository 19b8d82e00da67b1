#pragma once

#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLMultiArray.hpp"

#include <memory>

namespace tessaro {

// The inputs of the unified networks under their exact names. A model whose
// inputs are named otherwise gets the runtime's missing-input error rather
// than some other tensor.
namespace UnifiedFeatureProviders {

using Array = std::shared_ptr<platform::ml::MLMultiArray>;

platform::ml::MLDictionaryFeatureProvider encoder(Array mel, Array melLength);
platform::ml::MLDictionaryFeatureProvider decoder(Array targets, Array targetLength, Array hIn, Array cIn);
platform::ml::MLDictionaryFeatureProvider jointDecision(Array encoderStep, Array decoderStep);

}  // namespace UnifiedFeatureProviders

}  // namespace tessaro
