#pragma once

#include "platform/ml/MLFeatureValue.hpp"
#include "platform/ml/MLMultiArray.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform::ml {

// Inclusive size range of one dimension; an absent upper bound is unbounded.
struct MLSizeRange {
    std::int64_t lowerBound = 1;
    std::optional<std::int64_t> upperBound;
};

// The data type and shapes a multi-array feature accepts. With neither
// enumerated shapes nor ranges only `shape` itself is accepted.
struct MLMultiArrayConstraint {
    MLMultiArrayDataType dataType = MLMultiArrayDataType::float32;
    MLShape shape;                           // the default shape
    std::vector<MLShape> enumeratedShapes;   // flexible: one of these
    std::vector<MLSizeRange> sizeRanges;     // flexible: one range per dimension

    bool allows(const MLShape& candidate) const;
    // Throws rankMismatch, shapeMismatch or dataTypeMismatch naming the feature.
    void check(const std::string& featureName, MLMultiArrayDataType type, const MLShape& candidate) const;
};

struct MLFeatureDescription {
    std::string name;
    MLFeatureType type = MLFeatureType::multiArray;
    std::optional<MLMultiArrayConstraint> multiArrayConstraint;  // present for multi-arrays
    bool isOptional = false;
};

// What a model takes, returns and keeps between predictions, plus the free-form
// metadata some model families read their geometry from.
struct MLModelDescription {
    std::map<std::string, MLFeatureDescription> inputDescriptionsByName;
    std::map<std::string, MLFeatureDescription> outputDescriptionsByName;
    std::map<std::string, MLFeatureDescription> stateDescriptionsByName;
    std::map<std::string, std::string> metadata;
};

// Shorthand for a fixed-shape multi-array feature.
MLFeatureDescription multiArrayFeature(std::string name, MLMultiArrayDataType type, MLShape shape);

}  // namespace platform::ml
