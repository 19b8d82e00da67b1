#pragma once

#include "platform/ml/MLModel.hpp"

#include <memory>

namespace tessaro {

// The engine's one road to a model prediction; errors of the runtime pass through.
std::shared_ptr<platform::ml::MLFeatureProvider> compatPrediction(const platform::ml::MLModel& model,
                                                                  const platform::ml::MLFeatureProvider& input,
                                                                  const platform::ml::MLPredictionOptions& options);

}  // namespace tessaro
