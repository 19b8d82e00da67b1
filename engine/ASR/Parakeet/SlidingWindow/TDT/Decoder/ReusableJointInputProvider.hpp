#pragma once

#include "platform/ml/MLFeatureProvider.hpp"

#include <memory>

namespace tessaro {

// The joint network's inputs over two arrays the decoder fills in place
// before each call, so every prediction sees what was last written.
class ReusableJointInputProvider final : public platform::ml::MLFeatureProvider {
public:
    ReusableJointInputProvider(std::shared_ptr<platform::ml::MLMultiArray> encoderStep,
                               std::shared_ptr<platform::ml::MLMultiArray> decoderStep)
        : encoderStep_(std::move(encoderStep)), decoderStep_(std::move(decoderStep)) {}

    const std::shared_ptr<platform::ml::MLMultiArray>& encoderStep() const { return encoderStep_; }
    const std::shared_ptr<platform::ml::MLMultiArray>& decoderStep() const { return decoderStep_; }

    std::set<std::string> featureNames() const override;
    std::optional<platform::ml::MLFeatureValue> featureValue(const std::string& name) const override;

private:
    const std::shared_ptr<platform::ml::MLMultiArray> encoderStep_;
    const std::shared_ptr<platform::ml::MLMultiArray> decoderStep_;
};

}  // namespace tessaro
