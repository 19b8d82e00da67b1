#pragma once

#include "platform/ml/MLFeatureValue.hpp"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace platform::ml {

// A set of named feature values: a model's inputs, or what a prediction returns.
// Implementations must be safe to read from several threads at once.
class MLFeatureProvider {
public:
    virtual ~MLFeatureProvider() = default;
    virtual std::set<std::string> featureNames() const = 0;
    virtual std::optional<MLFeatureValue> featureValue(const std::string& name) const = 0;
};

using MLFeatureDictionary = std::map<std::string, MLFeatureValue>;

// A provider over a fixed dictionary.
class MLDictionaryFeatureProvider : public MLFeatureProvider {
public:
    explicit MLDictionaryFeatureProvider(MLFeatureDictionary features) : features_(std::move(features)) {}

    std::set<std::string> featureNames() const override;
    std::optional<MLFeatureValue> featureValue(const std::string& name) const override;
    const MLFeatureDictionary& dictionary() const { return features_; }

protected:
    MLFeatureDictionary features_;
};

// Convenience for building a dictionary of arrays.
MLFeatureDictionary multiArrayFeatures(const std::map<std::string, std::shared_ptr<MLMultiArray>>& arrays);

}  // namespace platform::ml
