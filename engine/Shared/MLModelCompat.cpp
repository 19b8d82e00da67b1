/*
 * Forwards a prediction straight to the model with the given input and options, adding and
 * catching nothing.
 */
#include "engine/Shared/MLModelCompat.hpp"

namespace tessaro {

std::shared_ptr<platform::ml::MLFeatureProvider> compatPrediction(const platform::ml::MLModel& model,
                                                                  const platform::ml::MLFeatureProvider& input,
                                                                  const platform::ml::MLPredictionOptions& options) {
    return model.prediction(input, options);
}

}  // namespace tessaro
