/*
 * Serves a fixed dictionary of feature values to the model runtime through the MLFeatureProvider
 * interface, and both lookups read only that stored map. The two static builders make such
 * providers: chain takes one output of an earlier prediction and stores it under a new input name
 * alongside extra features, and batchProvider turns each waveform and mask pair into its own
 * provider.
 */
#include "engine/Shared/ZeroCopyDiarizerFeatureProvider.hpp"

#include <algorithm>

using platform::ml::MLFeatureDictionary;
using platform::ml::MLFeatureValue;

namespace tessaro {

std::set<std::string> ZeroCopyDiarizerFeatureProvider::featureNames() const {
    std::set<std::string> names;
    // The set is rebuilt on every call and comes back ordered by name.
    for (const auto& [name, value] : features_) names.insert(name);
    return names;
}

std::optional<MLFeatureValue> ZeroCopyDiarizerFeatureProvider::featureValue(const std::string& name) const {
    auto found = features_.find(name);
    // An unknown name gives an empty optional rather than an error.
    if (found == features_.end()) return std::nullopt;
    return found->second;
}

std::optional<ZeroCopyDiarizerFeatureProvider> ZeroCopyDiarizerFeatureProvider::chain(
    const platform::ml::MLFeatureProvider& provider, const std::string& outputName, const std::string& inputName,
    MLFeatureDictionary additionalFeatures) {
    auto value = provider.featureValue(outputName);
    if (!value) return std::nullopt;
    additionalFeatures.insert_or_assign(inputName, *value);
    return ZeroCopyDiarizerFeatureProvider(std::move(additionalFeatures));
}

std::vector<ZeroCopyDiarizerFeatureProvider> ZeroCopyDiarizerFeatureProvider::batchProvider(
    const std::vector<std::shared_ptr<platform::ml::MLMultiArray>>& waveforms,
    const std::vector<std::shared_ptr<platform::ml::MLMultiArray>>& masks) {
    std::vector<ZeroCopyDiarizerFeatureProvider> providers;
    // For example, 3 waveforms and 2 masks give 2 providers, and the third waveform is dropped.
    const std::size_t pairs = std::min(waveforms.size(), masks.size());
    providers.reserve(pairs);
    for (std::size_t index = 0; index < pairs; ++index) {
        providers.emplace_back(MLFeatureDictionary{{"waveform", MLFeatureValue(waveforms[index])},
                                                   {"mask", MLFeatureValue(masks[index])}});
    }
    return providers;
}

}  // namespace tessaro
