/*
 * Helpers the Paraformer code wraps around model predictions. They fetch a named multi-array
 * output or throw a processing error, build a one-element int32 input, and report an output whose
 * shape does not match.
 */
#include "engine/ASR/Paraformer/ModelFeatures.hpp"

#include "engine/ASR/Parakeet/AsrTypes.hpp"

namespace tessaro {

std::shared_ptr<platform::ml::MLMultiArray> ModelFeatures::required(const platform::ml::MLFeatureProvider& outputs,
                                                                   const std::string& name, const std::string& model) {
    const auto value = outputs.featureValue(name);
    // A missing feature and a feature that holds no multi-array give the same error, so callers
    // can use the returned pointer directly.
    if (!value || !value->multiArrayValue()) throw ASRError::processingFailed(model + " produced no `" + name + "`");
    return value->multiArrayValue();
}

std::shared_ptr<platform::ml::MLMultiArray> ModelFeatures::int32Scalar(std::int64_t value) {
    auto array = platform::ml::MLMultiArray::make({1}, platform::ml::MLMultiArrayDataType::int32);
    // The int64 argument is narrowed to 32 bits by static_cast before it is stored in the single
    // element.
    array->storage<std::int32_t>()[0] = static_cast<std::int32_t>(value);
    return array;
}

void ModelFeatures::badShape(const std::string& model, const std::string& name, const platform::ml::MLShape& shape,
                            const std::string& expected) {
    throw ASRError::processingFailed(model + " gave `" + name + "` of shape " + platform::ml::shapeText(shape) +
                                     ", expected " + expected);
}

}  // namespace tessaro
