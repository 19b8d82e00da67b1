#pragma once

#include "platform/ml/MLFeatureProvider.hpp"

#include <optional>
#include <string>

namespace tessaro {

// A fixed dictionary of prepared values handed to a model without copying.
class ZeroCopyFeatureProvider : public platform::ml::MLFeatureProvider {
public:
    explicit ZeroCopyFeatureProvider(platform::ml::MLFeatureDictionary features) : features_(std::move(features)) {}

    std::set<std::string> featureNames() const override;
    std::optional<platform::ml::MLFeatureValue> featureValue(const std::string& name) const override;

    // One model's output `outputName` as the only input `inputName` of the next;
    // absent when the output is missing.
    static std::optional<ZeroCopyFeatureProvider> chain(const platform::ml::MLFeatureProvider& provider,
                                                        const std::string& outputName, const std::string& inputName);

private:
    platform::ml::MLFeatureDictionary features_;
};

}  // namespace tessaro
