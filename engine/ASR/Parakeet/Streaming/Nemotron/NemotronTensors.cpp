#include "engine/ASR/Parakeet/Streaming/Nemotron/NemotronTensors.hpp"

#include "engine/ASR/Parakeet/AsrTypes.hpp"

#include <cmath>
#include <limits>

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::ml::MLShape;

namespace tessaro {

namespace {

[[noreturn]] void unexpected(const std::string& name, const MLMultiArray& array) {
    throw ASRError::processingFailed("Unexpected output " + name + ": " + platform::ml::shapeText(array.shape()) + " " +
                                     platform::ml::dataTypeName(array.dataType()));
}

}  // namespace

std::int64_t NemotronTensors::argmax(const MLMultiArray& logits, const std::string& name) {
    if (logits.count() < 1 || logits.dataType() == MLMultiArrayDataType::int32) unexpected(name, logits);
    std::int64_t best = 0;
    double bestValue = -std::numeric_limits<double>::infinity();
    if (logits.dataType() == MLMultiArrayDataType::float32 && logits.isDense()) {
        const auto values = logits.storage<float>();
        for (std::int64_t i = 0; i < logits.count(); ++i) {
            if (values[static_cast<std::size_t>(i)] > bestValue) {
                bestValue = values[static_cast<std::size_t>(i)];
                best = i;
            }
        }
        return best;
    }
    for (std::int64_t i = 0; i < logits.count(); ++i) {
        const double value = logits.value(i);
        if (value > bestValue) {
            bestValue = value;
            best = i;
        }
    }
    return best;
}

std::shared_ptr<MLMultiArray> NemotronTensors::firstStep(const MLMultiArray& output, const std::string& name) {
    const MLShape& shape = output.shape();
    if (shape.size() != 3 || output.dataType() != MLMultiArrayDataType::float32 || shape[0] < 1 || shape[1] < 1 ||
        shape[2] < 1) {
        unexpected(name, output);
    }
    auto step = MLMultiArray::make({1, shape[1], 1}, MLMultiArrayDataType::float32);
    const auto* source = static_cast<const float*>(output.dataPointer());
    const std::int64_t stride = output.strides()[1];
    float* target = step->storage<float>().data();
    for (std::int64_t i = 0; i < shape[1]; ++i) target[i] = source[i * stride];
    return step;
}

const std::shared_ptr<MLMultiArray>& NemotronTensors::requireLike(const std::shared_ptr<MLMultiArray>& output,
                                                                  const MLShape& shape, const std::string& name) {
    if (output->dataType() != MLMultiArrayDataType::float32 || output->shape() != shape) unexpected(name, *output);
    return output;
}

std::shared_ptr<MLMultiArray> NemotronTensors::int32Scalar(const MLShape& shape, std::int64_t value) {
    auto array = MLMultiArray::make(shape, MLMultiArrayDataType::int32);
    array->storage<std::int32_t>()[0] = static_cast<std::int32_t>(value);
    return array;
}

std::shared_ptr<MLMultiArray> NemotronTensors::outputArray(const platform::ml::MLFeatureProvider& output,
                                                           const std::string& name) {
    const auto value = output.featureValue(name);
    return value ? value->multiArrayValue() : nullptr;
}

}  // namespace tessaro
