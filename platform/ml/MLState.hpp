#pragma once

#include "platform/ml/MLModelDescription.hpp"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace platform::ml {

// The buffers a stateful model keeps from one prediction to the next. Made by
// MLModel::makeState, zero-filled. Predictions that share one state run one at
// a time.
class MLState {
public:
    // The declared buffers are zero-filled on first use, unless the first use
    // is overwriteMultiArray, which writes them whole.
    explicit MLState(const std::map<std::string, MLFeatureDescription>& stateDescriptions);
    // Buffers laid out by the model itself (strides, type or size of its own).
    explicit MLState(std::map<std::string, std::shared_ptr<MLMultiArray>> buffers) : buffers_(std::move(buffers)) {}
    MLState(const MLState&) = delete;
    MLState& operator=(const MLState&) = delete;

    struct Format {
        MLMultiArrayDataType dataType;
        std::size_t byteCount;
    };
    // A buffer's element type and storage bytes, its values untouched.
    Format format(const std::string& name);

    // Reads or writes a state buffer while no prediction is using the state.
    void withMultiArray(const std::string& name, const std::function<void(MLMultiArray&)>& body);
    // For a body that writes every value of the buffer's storage: it gets the
    // buffer without the zero fill of a first use (which a body that throws
    // leaves for the next use).
    void overwriteMultiArray(const std::string& name, const std::function<void(MLMultiArray&)>& body);

    // For backends inside a prediction, which already holds the state.
    MLMultiArray& buffer(const std::string& name) const;

private:
    friend class MLModel;

    // The named buffer as it stands, zero-filled or not.
    MLMultiArray& stored(const std::string& name) const;

    std::map<std::string, std::shared_ptr<MLMultiArray>> buffers_;
    // Made without their zero fill and not used yet; a prediction uses them all
    // (under the lock) before its backend runs, so the backend's calls change nothing.
    mutable std::set<std::string> unfilled_;
    std::mutex mutex_;
};

}  // namespace platform::ml
