/*
 * Decides whether a multi-array's data type and shape fit a feature's declared constraint, and
 * builds fixed-shape feature descriptions. A constraint takes its rule from the first non-empty of
 * size ranges, enumerated shapes and the single shape, and both the expected rank and the
 * allowance follow that same order. check reports a type, rank or shape mismatch, in that order,
 * each under its own MLError code.
 */
#include "platform/ml/MLModelDescription.hpp"

namespace platform::ml {

namespace {

bool withinRanges(const std::vector<MLSizeRange>& ranges, const MLShape& candidate) {
    // Rank must match first; then each axis must lie within its range, an absent upper bound
    // meaning unbounded: ranges [1..none, 80..80] accept [5, 80] but not [5, 81].
    if (ranges.size() != candidate.size()) return false;
    for (std::size_t axis = 0; axis < ranges.size(); ++axis) {
        if (candidate[axis] < ranges[axis].lowerBound) return false;
        if (ranges[axis].upperBound && candidate[axis] > *ranges[axis].upperBound) return false;
    }
    return true;
}

std::size_t expectedRank(const MLMultiArrayConstraint& constraint) {
    if (!constraint.sizeRanges.empty()) return constraint.sizeRanges.size();
    // All enumerated shapes are taken to share the rank of the first.
    if (!constraint.enumeratedShapes.empty()) return constraint.enumeratedShapes.front().size();
    return constraint.shape.size();
}

}  // namespace

bool MLMultiArrayConstraint::allows(const MLShape& candidate) const {
    if (!sizeRanges.empty()) return withinRanges(sizeRanges, candidate);
    if (!enumeratedShapes.empty()) {
        for (const MLShape& allowed : enumeratedShapes) {
            if (allowed == candidate) return true;
        }
        return false;
    }
    // With no ranges or enumerated shapes only exact equality with the single shape passes.
    return candidate == shape;
}

void MLMultiArrayConstraint::check(const std::string& featureName, MLMultiArrayDataType type,
                                   const MLShape& candidate) const {
    if (type != dataType) {
        throw MLError(MLError::Code::dataTypeMismatch,
                      "The feature \"" + featureName + "\" must hold " + dataTypeName(dataType) +
                          " elements, not " + dataTypeName(type) + ".");
    }
    const std::size_t rank = expectedRank(*this);
    // Rank is tested apart from allows so a wrong number of dimensions gets its own rankMismatch
    // error.
    if (candidate.size() != rank) {
        throw MLError(MLError::Code::rankMismatch,
                      "The feature \"" + featureName + "\" must have " + std::to_string(rank) +
                          " dimensions, not the shape " + shapeText(candidate) + ".");
    }
    if (!allows(candidate)) {
        throw MLError(MLError::Code::shapeMismatch,
                      "The shape " + shapeText(candidate) + " is not allowed for the feature \"" + featureName +
                          "\" (expected " + shapeText(shape) + ").");
    }
}

MLFeatureDescription multiArrayFeature(std::string name, MLMultiArrayDataType type, MLShape shape) {
    MLFeatureDescription description;
    description.name = std::move(name);
    description.type = MLFeatureType::multiArray;
    // Empty size ranges and enumerated shapes make this a fixed-shape constraint.
    description.multiArrayConstraint = MLMultiArrayConstraint{type, std::move(shape), {}, {}};
    return description;
}

}  // namespace platform::ml
