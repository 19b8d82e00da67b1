#pragma once

#include "platform/ml/MLModelDescription.hpp"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace platform::ml {

// The buffers a stateful model keeps from one prediction to the next. Made by
// MLModel::makeState, zero-filled. Predictions that share one state run one at
// a time.
class MLState {
public:
    explicit MLState(const std::map<std::string, MLFeatureDescription>& stateDescriptions);
    // Buffers laid out by the model itself (strides, type or size of its own).
    explicit MLState(std::map<std::string, std::shared_ptr<MLMultiArray>> buffers) : buffers_(std::move(buffers)) {}
    MLState(const MLState&) = delete;
    MLState& operator=(const MLState&) = delete;

    // Reads or writes a state buffer while no prediction is using the state.
    void withMultiArray(const std::string& name, const std::function<void(MLMultiArray&)>& body);

    // For backends inside a prediction, which already holds the state.
    MLMultiArray& buffer(const std::string& name) const;

private:
    friend class MLModel;

    std::map<std::string, std::shared_ptr<MLMultiArray>> buffers_;
    std::mutex mutex_;
};

}  // namespace platform::ml
