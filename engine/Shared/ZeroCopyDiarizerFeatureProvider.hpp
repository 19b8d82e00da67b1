#pragma once

#include "platform/ml/MLFeatureProvider.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessaro {

// The diarizers' provider over a fixed dictionary of prepared values.
class ZeroCopyDiarizerFeatureProvider : public platform::ml::MLFeatureProvider {
public:
    explicit ZeroCopyDiarizerFeatureProvider(platform::ml::MLFeatureDictionary features)
        : features_(std::move(features)) {}

    std::set<std::string> featureNames() const override;
    std::optional<platform::ml::MLFeatureValue> featureValue(const std::string& name) const override;

    // The additional features plus `outputName` of `provider` under `inputName`
    // (replacing an additional feature of that name); absent when the output is missing.
    static std::optional<ZeroCopyDiarizerFeatureProvider> chain(const platform::ml::MLFeatureProvider& provider,
                                                                const std::string& outputName,
                                                                const std::string& inputName,
                                                                platform::ml::MLFeatureDictionary additionalFeatures);

    // One provider with "waveform" and "mask" per pair, up to the shorter list.
    static std::vector<ZeroCopyDiarizerFeatureProvider> batchProvider(
        const std::vector<std::shared_ptr<platform::ml::MLMultiArray>>& waveforms,
        const std::vector<std::shared_ptr<platform::ml::MLMultiArray>>& masks);

private:
    platform::ml::MLFeatureDictionary features_;
};

}  // namespace tessaro
