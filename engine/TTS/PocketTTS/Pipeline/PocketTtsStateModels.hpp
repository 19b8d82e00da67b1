#pragma once

#include "platform/ml/MLModel.hpp"

#include <memory>

namespace tessaro {

// The stateful "pocket_state" model, loaded once per function.
struct PocketTtsStateModels {
    std::shared_ptr<platform::ml::MLModel> prefill;
    std::shared_ptr<platform::ml::MLModel> generate;
};

}  // namespace tessaro
