/*
 * Answers name lookups over a fixed map of feature values, and wraps a map of shared arrays as
 * multi-array feature values that hold the arrays themselves rather than copies.
 */
#include "platform/ml/MLFeatureProvider.hpp"

namespace platform::ml {

std::set<std::string> MLDictionaryFeatureProvider::featureNames() const {
    std::set<std::string> names;
    for (const auto& [name, value] : features_) names.insert(name);
    return names;
}

std::optional<MLFeatureValue> MLDictionaryFeatureProvider::featureValue(const std::string& name) const {
    auto found = features_.find(name);
    // An absent name yields nullopt rather than an error; a found value is returned as an
    // MLFeatureValue.
    if (found == features_.end()) return std::nullopt;
    return found->second;
}

MLFeatureDictionary multiArrayFeatures(const std::map<std::string, std::shared_ptr<MLMultiArray>>& arrays) {
    MLFeatureDictionary features;
    for (const auto& [name, array] : arrays) features.emplace(name, MLFeatureValue(array));
    return features;
}

}  // namespace platform::ml
