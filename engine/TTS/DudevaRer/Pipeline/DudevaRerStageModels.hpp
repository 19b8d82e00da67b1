#pragma once

#include "engine/TTS/DudevaRer/Pipeline/DudevaRerStage.hpp"
#include "platform/ml/MLModel.hpp"

#include <memory>

namespace tessaro {

// Where the legacy chain takes each stage's loaded model from.
class DudevaRerStageModels {
public:
    virtual ~DudevaRerStageModels() = default;
    // Throws DudevaRerError modelNotLoaded with the stage's bundle name when absent.
    virtual std::shared_ptr<const platform::ml::MLModel> model(DudevaRerStage stage) const = 0;
};

}  // namespace tessaro
