#pragma once

#include "platform/ml/MLModelBackend.hpp"
#include "platform/ml/mil/Plan.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace platform::ml::mil {

class Bundle;

// One function of a compiled bundle, planned and ready to predict. Several
// threads may predict at once: the plan is immutable and each prediction
// keeps its values to itself.
class ProgramModel : public MLModelProgram {
public:
    ProgramModel(Bundle& bundle, const MLModelConfiguration& configuration);

    const MLModelDescription& description() const override { return description_; }
    void predict(const MLFeatureProvider& inputs, MLState* state, MLPredictionOutputs& outputs) const override;

private:
    struct InputDefault {
        double value = 0;
        MLShape shape;
    };

    std::filesystem::path folder_;
    std::shared_ptr<const FunctionPlan> plan_;
    MLModelDescription description_;
    std::map<std::string, InputDefault> defaults_;
};

}  // namespace platform::ml::mil
