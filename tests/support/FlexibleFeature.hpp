#pragma once

#include "platform/ml/MLModelDescription.hpp"

#include <string>
#include <vector>

namespace testsupport {

// A multi-array feature of a scripted model whose dimensions each take a range;
// its default shape is every range's lower bound.
inline platform::ml::MLFeatureDescription flexibleFeature(const std::string& name, platform::ml::MLMultiArrayDataType type,
                                                          std::vector<platform::ml::MLSizeRange> ranges) {
    platform::ml::MLMultiArrayConstraint constraint;
    constraint.dataType = type;
    for (const auto& range : ranges) constraint.shape.push_back(range.lowerBound);
    constraint.sizeRanges = std::move(ranges);
    return {name, platform::ml::MLFeatureType::multiArray, constraint, false};
}

}  // namespace testsupport
