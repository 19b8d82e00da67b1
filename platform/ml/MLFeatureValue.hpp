#pragma once

#include "platform/ml/MLMultiArray.hpp"

#include <cstdint>
#include <memory>
#include <variant>

namespace platform::ml {

enum class MLFeatureType { int64, double_, multiArray };

// One named input or output of a model. Multi-array values share the array
// object: wrapping an array never copies it.
class MLFeatureValue {
public:
    explicit MLFeatureValue(std::shared_ptr<MLMultiArray> array) : value_(std::move(array)) {}
    explicit MLFeatureValue(std::int64_t value) : value_(value) {}
    explicit MLFeatureValue(double value) : value_(value) {}

    MLFeatureType type() const {
        if (std::holds_alternative<std::int64_t>(value_)) return MLFeatureType::int64;
        if (std::holds_alternative<double>(value_)) return MLFeatureType::double_;
        return MLFeatureType::multiArray;
    }

    // nullptr for a value that is not a multi-array.
    const std::shared_ptr<MLMultiArray>& multiArrayValue() const {
        static const std::shared_ptr<MLMultiArray> none;
        const auto* array = std::get_if<std::shared_ptr<MLMultiArray>>(&value_);
        return array ? *array : none;
    }
    std::int64_t int64Value() const {
        const auto* value = std::get_if<std::int64_t>(&value_);
        return value ? *value : 0;
    }
    double doubleValue() const {
        const auto* value = std::get_if<double>(&value_);
        return value ? *value : 0.0;
    }

private:
    std::variant<std::shared_ptr<MLMultiArray>, std::int64_t, double> value_;
};

}  // namespace platform::ml
