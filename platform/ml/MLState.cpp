/*
 * Keeps a stateful model's named buffers and serializes access to them with one mutex. Buffers
 * made from descriptions are allocated without zeroing and listed in unfilled_. The first buffer
 * call for a name zero-fills it, and withMultiArray and predictions both reach buffers through
 * that call. overwriteMultiArray instead takes a name off the list without the fill, and puts it
 * back if its body throws.
 */
#include "platform/ml/MLState.hpp"

#include <cstring>

namespace platform::ml {

MLState::MLState(const std::map<std::string, MLFeatureDescription>& stateDescriptions) {
    for (const auto& [name, description] : stateDescriptions) {
        if (!description.multiArrayConstraint) {
            throw MLError(MLError::Code::invalidBundle, "The state \"" + name + "\" is not a multi-array.");
        }
        const auto& constraint = *description.multiArrayConstraint;
        // Each state gets the constraint's default shape and dense strides, so the later memset
        // over byteCount covers exactly its elements.
        buffers_.emplace(name, MLMultiArray::makeForOverwrite(constraint.shape, constraint.dataType));
        unfilled_.insert(name);
    }
}

MLMultiArray& MLState::stored(const std::string& name) const {
    auto found = buffers_.find(name);
    if (found == buffers_.end()) {
        throw MLError(MLError::Code::missingInput, "The model has no state named \"" + name + "\".");
    }
    return *found->second;
}

MLMultiArray& MLState::buffer(const std::string& name) const {
    MLMultiArray& array = stored(name);
    // Only read once every buffer is filled (erasing from an empty set still writes to it).
    if (!unfilled_.empty() && unfilled_.erase(name) != 0) std::memset(array.dataPointer(), 0, array.byteCount());
    return array;
}

MLState::Format MLState::format(const std::string& name) {
    std::lock_guard lock(mutex_);
    const MLMultiArray& array = stored(name);
    return {array.dataType(), array.byteCount()};
}

void MLState::withMultiArray(const std::string& name, const std::function<void(MLMultiArray&)>& body) {
    std::lock_guard lock(mutex_);
    body(buffer(name));
}

void MLState::overwriteMultiArray(const std::string& name, const std::function<void(MLMultiArray&)>& body) {
    std::lock_guard lock(mutex_);
    MLMultiArray& array = stored(name);
    // Decides before the body runs whether this is the first use, so a failed first overwrite can
    // be undone.
    const bool first = unfilled_.erase(name) != 0;
    try {
        body(array);
    } catch (...) {
        if (first) unfilled_.insert(name);
        throw;
    }
}

}  // namespace platform::ml
