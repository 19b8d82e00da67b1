#include "platform/ml/MLState.hpp"

namespace platform::ml {

MLState::MLState(const std::map<std::string, MLFeatureDescription>& stateDescriptions) {
    for (const auto& [name, description] : stateDescriptions) {
        if (!description.multiArrayConstraint) {
            throw MLError(MLError::Code::invalidBundle, "The state \"" + name + "\" is not a multi-array.");
        }
        const auto& constraint = *description.multiArrayConstraint;
        buffers_.emplace(name, MLMultiArray::make(constraint.shape, constraint.dataType));
    }
}

MLMultiArray& MLState::buffer(const std::string& name) const {
    auto found = buffers_.find(name);
    if (found == buffers_.end()) {
        throw MLError(MLError::Code::missingInput, "The model has no state named \"" + name + "\".");
    }
    return *found->second;
}

void MLState::withMultiArray(const std::string& name, const std::function<void(MLMultiArray&)>& body) {
    std::lock_guard lock(mutex_);
    body(buffer(name));
}

}  // namespace platform::ml
